-- ------------------------------
-- OPTION
-- ------------------------------

OPTION IMPORT;

-- ------------------------------
-- USERS
-- ------------------------------

DEFINE USER bob ON DATABASE PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$nyJmksmoLFbgIPv29SofVg$YHlDGYSFBk4PoN2W2Skcnok6gXcUYqFR5cH29+BoST0' ROLES EDITOR DURATION FOR TOKEN 1h, FOR SESSION NONE COMMENT 'équipe';

-- ------------------------------
-- ACCESSES
-- ------------------------------

DEFINE ACCESS account ON DATABASE TYPE RECORD SIGNUP (CREATE person SET name = $name) SIGNIN (SELECT * FROM person WHERE name = $name) WITH JWT ALGORITHM HS512 KEY 'record-key' WITH ISSUER KEY 'record-key' DURATION FOR TOKEN 1h, FOR SESSION NONE;
DEFINE ACCESS api ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'sekret' WITH ISSUER KEY 'sekret' DURATION FOR TOKEN 1h, FOR SESSION 12h;

-- ------------------------------
-- PARAMS
-- ------------------------------

DEFINE PARAM $limit VALUE { max: 10, unit: 2h30m } PERMISSIONS WHERE $auth.admin = true;

-- ------------------------------
-- FUNCTIONS
-- ------------------------------

DEFINE FUNCTION fn::greet($name: string, $times: option<int>) -> string { RETURN string::concat('Bonjour ', $name); } PERMISSIONS FULL;
DEFINE FUNCTION fn::twice() { RETURN |$x: int| $x * 2; } PERMISSIONS FULL;

-- ------------------------------
-- ANALYZERS
-- ------------------------------

DEFINE ANALYZER simple TOKENIZERS BLANK,CLASS FILTERS LOWERCASE,ASCII,EDGENGRAM(2,10);

-- ------------------------------
-- TABLE: by_city
-- ------------------------------

DEFINE TABLE by_city TYPE ANY SCHEMALESS AS SELECT count() AS n, city FROM person GROUP BY city PERMISSIONS NONE;




-- ------------------------------
-- TABLE DATA: by_city
-- ------------------------------

INSERT [ { id: by_city:[NONE], n: 1 }, { city: 'Lyon', id: by_city:['Lyon'], n: 1 }, { city: 'Paris', id: by_city:['Paris'], n: 2 } ];

-- ------------------------------
-- TABLE: kinds
-- ------------------------------

DEFINE TABLE kinds TYPE ANY SCHEMALESS PERMISSIONS NONE;




-- ------------------------------
-- TABLE DATA: kinds
-- ------------------------------

INSERT [ { bytes: encoding::base64::decode("aMOp"), dec: 1.50dec, dur: 1w2d3h4m5s6ms7µs8ns, f: 2.5f, i: -7, id: kinds:1, list: [NONE, NULL], nested: [[1, [2]], { a: NULL }], nothing: NULL, point: (2.35f, 48.85f), poly: { type: 'Polygon', coordinates: [[[0f, 0f], [1f, 0f], [1f, 1f], [0f, 0f]]] }, rec: person:tobie, text: "l'été \"chaud\"\n\ttab", uid: u'0190a4c8-7f2b-7d3b-8c1e-9c4f3b2a1d00' } ];

-- ------------------------------
-- TABLE: knows
-- ------------------------------

DEFINE TABLE knows TYPE RELATION IN person OUT person ENFORCED SCHEMALESS PERMISSIONS NONE;

DEFINE FIELD OVERWRITE in ON knows TYPE record<person> PERMISSIONS FULL;
DEFINE FIELD OVERWRITE out ON knows TYPE record<person> PERMISSIONS FULL;
DEFINE FIELD since ON knows TYPE datetime PERMISSIONS FULL;



-- ------------------------------
-- TABLE DATA: knows
-- ------------------------------

INSERT RELATION [ { __: true, id: knows:k1, in: person:tobie, out: person:`é-x y`, since: d'2020-01-01T00:00:00Z' } ];

-- ------------------------------
-- TABLE: log
-- ------------------------------

DEFINE TABLE log TYPE ANY SCHEMALESS PERMISSIONS NONE;




-- ------------------------------
-- TABLE DATA: log
-- ------------------------------

INSERT [ { id: log:`Array id`, what: 'CREATE', who: person:[1, 'two'] }, { id: log:`Jaime 東京`, what: 'CREATE', who: person:`é-x y` }, { id: log:`Object id`, what: 'CREATE', who: person:{ k: 'obj' } }, { id: log:Tobie, what: 'CREATE', who: person:tobie } ];

-- ------------------------------
-- TABLE: person
-- ------------------------------

DEFINE TABLE person TYPE NORMAL SCHEMAFULL PERMISSIONS FOR select FULL, FOR create, update WHERE $auth.id = id, FOR delete NONE;

DEFINE FIELD city ON person TYPE option<string> PERMISSIONS FULL;
DEFINE FIELD meta ON person FLEXIBLE TYPE option<object> PERMISSIONS FULL;
DEFINE FIELD name ON person TYPE string ASSERT string::len($value) > 0 PERMISSIONS FULL;
DEFINE FIELD seen ON person TYPE option<datetime> READONLY PERMISSIONS FULL;
DEFINE FIELD tags ON person TYPE array<string> DEFAULT [] PERMISSIONS FULL;
DEFINE FIELD OVERWRITE tags[*] ON person TYPE string PERMISSIONS FULL;

DEFINE INDEX person_city ON person FIELDS city;
DEFINE INDEX person_name ON person FIELDS name UNIQUE;
DEFINE INDEX person_text ON person FIELDS name SEARCH ANALYZER simple BM25(1.2,0.75) DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100 HIGHLIGHTS;

DEFINE EVENT person_log ON person WHEN $event = 'CREATE' THEN (CREATE type::thing('log', $after.name) SET who = $after.id, what = $event);

-- ------------------------------
-- TABLE DATA: person
-- ------------------------------

INSERT [ { city: 'Paris', id: person:tobie, meta: { deep: { x: [1, { y: 'ü' }] } }, name: 'Tobie', seen: d'2024-02-29T12:30:00.123456Z', tags: ['a', 'b'] }, { city: 'Paris', id: person:`é-x y`, name: 'Jaime 東京', tags: [] }, { id: person:[1, 'two'], name: 'Array id', tags: [] }, { city: 'Lyon', id: person:{ k: 'obj' }, name: 'Object id', tags: [] } ];

-- ------------------------------
-- TABLE: place
-- ------------------------------

DEFINE TABLE place TYPE ANY SCHEMALESS PERMISSIONS NONE;


DEFINE INDEX place_emb ON place FIELDS emb HNSW DIMENSION 3 DIST COSINE TYPE F32 EFC 150 M 12 M0 24 LM 0.40242960438184466f;


-- ------------------------------
-- TABLE DATA: place
-- ------------------------------

INSERT [ { emb: [1, 0, 0], id: place:1 }, { emb: [0, 1, 0], id: place:2 } ];

-- ---------------------------
-- TABLE: `select`
-- ------------------------------

DEFINE TABLE `select` TYPE ANY SCHEMALESS COMMENT 'un nom réservé' PERMISSIONS NONE;




-- ------------------------------
-- TABLE DATA: `select`
-- ------------------------------

INSERT [ { id: `select                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                CREATE n:2; COMMIT;`:`weird key`, ok: true } ];

