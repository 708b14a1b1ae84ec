// The configuration readers behind DEFINE ACCESS, DEFINE CONFIG and DEFINE
// API. The statement parsers of the family are declared in
// statement_parsers.h.
#pragma once

#include "engine/syn/statement_parsers.h"

namespace qlr::engine::sql {
struct JwtAccess;
struct GraphQLConfig;
struct ApiConfig;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// The JWT settings of an access method: ALGORITHM alg KEY k | URL u, then
// an optional WITH ISSUER [ALGORITHM alg] [KEY k].
ParseResult<sql::JwtAccess> parse_jwt(Parser& p);
// After DEFINE CONFIG ... GRAPHQL: { AUTO | NONE | TABLES ... | FUNCTIONS ... }.
ParseResult<sql::GraphQLConfig> parse_graphql_config(Parser& p);
// The MIDDLEWARE and PERMISSIONS clauses of an API configuration, in any
// order; an empty configuration when neither follows.
ParseResult<sql::ApiConfig> parse_api_config(Parser& p);

}  // namespace qlr::engine::syn
