#include <cstdio>
int main() { std::puts("Usage :"); return 0; }
