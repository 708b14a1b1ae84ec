-- ------------------------------
-- OPTION
-- ------------------------------

OPTION IMPORT;

-- ------------------------------
-- FUNCTIONS
-- ------------------------------

DEFINE FUNCTION fn::score($a: int, $b: option<int>) -> int {
LET $s = $a * 2;
IF $b { RETURN $s + $b; };
RETURN $s;
} PERMISSIONS FULL;

-- ------------------------------
-- TABLE: item
-- ------------------------------

DEFINE TABLE item TYPE ANY SCHEMALESS PERMISSIONS NONE;



DEFINE EVENT item_log ON item WHEN $event = 'CREATE' THEN {
LET $n = $after.name;
CREATE type::thing('log', $n) SET name = $n, at = 'x';
UPDATE $after.id SET logged = true;
};

-- ------------------------------
-- TABLE DATA: item
-- ------------------------------

INSERT [ { id: item:1, logged: true, name: 'un' } ];

-- ------------------------------
-- TABLE: log
-- ------------------------------

DEFINE TABLE log TYPE ANY SCHEMALESS PERMISSIONS NONE;




-- ------------------------------
-- TABLE DATA: log
-- ------------------------------

INSERT [ { at: 'x', id: log:un, name: 'un' } ];

