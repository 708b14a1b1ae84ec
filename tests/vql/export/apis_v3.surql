OPTION IMPORT;

-- ------------------------------
-- USERS
-- ------------------------------


-- ------------------------------
-- ACCESSES
-- ------------------------------


-- ------------------------------
-- PARAMS
-- ------------------------------


-- ------------------------------
-- FUNCTIONS
-- ------------------------------


-- ------------------------------
-- ANALYZERS
-- ------------------------------


-- ------------------------------
-- APIS
-- ------------------------------

DEFINE API '/\\:x' FOR get THEN {body:'fixed',status:200};
DEFINE API '/users/:id<int>/*rest' FOR any API MIDDLEWARE api::req::max_body('1kb') THEN {status:404} FOR get,post API MIDDLEWARE api::timeout(10s) PERMISSIONS FULL THEN {RETURN {body:($request).params.id,status:200}};

-- ------------------------------
-- CONFIGS
-- ------------------------------

DEFINE CONFIG API MIDDLEWARE api::timeout(2s) PERMISSIONS NONE;
DEFINE CONFIG  GRAPHQL TABLES INCLUDE person, place FUNCTIONS NONE;

