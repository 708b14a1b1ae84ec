-- ------------------------------
-- OPTION
-- ------------------------------

OPTION IMPORT;

-- ------------------------------
-- ACCESSES
-- ------------------------------

DEFINE ACCESS rec ON DATABASE TYPE RECORD WITH REFRESH WITH JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' DURATION FOR GRANT 4w2d, FOR TOKEN 1h, FOR SESSION NONE;
DEFINE ACCESS tok ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 4w2d, FOR TOKEN 1h, FOR SESSION 2h;

-- ------------------------------
-- TABLE: t
-- ------------------------------

DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS NONE;

DEFINE FIELD r ON t TYPE option<record<t>> REFERENCE ON DELETE THEN {
LET $x = 1;
UPDATE $this SET gone = $x;
} PERMISSIONS FULL;



-- ------------------------------
-- TABLE DATA: t
-- ------------------------------

INSERT [ { id: t:1 }, { id: t:2, r: t:1 } ];

