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
-- TABLE: t
-- ------------------------------

DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS NONE;
DEFINE INDEX ok ON t FIELDS n;
-- ------------------------------
-- TABLE DATA: t
-- ------------------------------


INSERT [{e:[1f,2f],id:t:1,n:1},{e:[1f,2f,3f],id:t:2,n:1},{e:[3f,2f,1f],id:t:3,n:2}];


DEFINE INDEX idm ON t FIELDS e MTREE DIMENSION 3 DIST EUCLIDEAN TYPE F64 CAPACITY 40 DOC_IDS_ORDER 100 DOC_IDS_CACHE 100 MTREE_CACHE 100 CONCURRENTLY;
DEFINE INDEX ih ON t FIELDS e HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F32 EFC 150 M 12 M0 24 LM 0.40242960438184466f CONCURRENTLY;
DEFINE INDEX iu ON t FIELDS n UNIQUE CONCURRENTLY;

-- ------------------------------
-- TABLE: u
-- ------------------------------

DEFINE TABLE u TYPE ANY SCHEMALESS PERMISSIONS NONE;
-- ------------------------------
-- TABLE DATA: u
-- ------------------------------


INSERT [{e:[1f,2f],id:u:1},{e:[1f],id:u:2}];


DEFINE INDEX later ON u FIELDS e HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F32 EFC 150 M 12 M0 24 LM 0.40242960438184466f CONCURRENTLY;

