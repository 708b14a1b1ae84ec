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
-- TABLE: knows
-- ------------------------------

DEFINE TABLE knows TYPE RELATION IN person OUT person ENFORCED SCHEMALESS PERMISSIONS NONE;
DEFINE FIELD OVERWRITE in ON knows TYPE record<person> PERMISSIONS FULL;
DEFINE FIELD OVERWRITE out ON knows TYPE record<person> PERMISSIONS FULL;
DEFINE FIELD since ON knows TYPE int PERMISSIONS FULL;
-- ------------------------------
-- TABLE DATA: knows
-- ------------------------------


INSERT RELATION [{id:knows:1,in:person:a,out:person:b,since:2020}];


-- ------------------------------
-- TABLE: person
-- ------------------------------

DEFINE TABLE person TYPE NORMAL SCHEMAFULL PERMISSIONS NONE;
DEFINE FIELD name ON person TYPE string PERMISSIONS FULL;
DEFINE FIELD tags ON person TYPE array<string> PERMISSIONS FULL;
DEFINE FIELD OVERWRITE tags.* ON person TYPE string COMMENT 'étiquette' PERMISSIONS FULL;
-- ------------------------------
-- TABLE DATA: person
-- ------------------------------


INSERT [{id:person:a,name:'Ada',tags:['x']},{id:person:b,name:'Bob',tags:[]}];


