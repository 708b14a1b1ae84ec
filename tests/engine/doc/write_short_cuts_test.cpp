// The shortcuts of the write pipeline answer and store exactly as the long
// way (their group off in the datastore's set): a document reusing the
// definitions it already read through the datastore cache (also when a
// definition changes while the document is written), data values kept from
// the id checks for the data step, one comparison of the change, and one
// record's write under the caller's context. tests/vql/doc_writes holds
// the scripts' fixed answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/document.h"
#include "engine/doc/iterator.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/syn/entry.h"
#include "platform/thread.h"
#include "support/statement_results.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc {
namespace {

// A check query run after the script, with its answers worked out by hand
// from the script: one line per statement.
struct Check {
  // Runs under the owner session, which starts in namespace test and database test, so a check on
  // another database has to switch first, as `USE DB fresh; SELECT * FROM d;` does.
  const char* query;
  // Compared as exact text, so spacing and the order of fields count. Each line ends in a newline,
  // and a `USE` statement answers too, with a line of its own: `NONE`.
  const char* answers;
};

// One scenario, played by run_script against a datastore opened for it alone. The texts are plain
// pointers and the struct owns none of them, so a text built at run time needs storage that
// outlives the script; indexed_write_scripts and wide_lookup_scripts keep theirs in function
// statics for that reason.
struct Script {
  // Shown only in failure messages. Directories are numbered by expect_same, so names may hold
  // spaces and commas and need not be unique.
  const char* name;
  // Order matters: all texts run on the same datastore, so a later text works on the records and
  // definitions the earlier ones left.
  std::vector<const char*> texts;  // each run as one query, in turn
  // May stay empty. Such a script is tested only by comparing its two runs with each other, while
  // a check also fails when both runs give the same wrong answer.
  std::vector<Check> checks = {};
};

// Definitions here change from inside a write (through a VALUE or an event) or between the writes
// of one transaction, so a definition kept from before the change would show in the answers. In
// the last script tally:b ends at n = 4: the create of b:1, its update to x = 2, the create of b:2
// and the delete of b:1. The update that leaves x = 1 fires no event.
const std::vector<Script>& memo_scripts() {
  // In the first script the VALUE of `a` defines `b` while t:1 is being written, so the schemafull
  // table keeps b = 5 and later b = 6, but drops c = 7, which no field defines. In the fifth, p:3
  // goes 3, 6, 7. Its last UPSERT of p:2 is refused, because the event needs the log id ['CREATE',
  // p:2, NONE] that the first create took, so the view's sum ends at 3 + 7 = 10.
  static const std::vector<Script> all = {
      {"a field VALUE defines the field the same write then keeps",
       {"DEFINE TABLE t SCHEMAFULL;"
        "DEFINE FIELD a ON t VALUE { DEFINE FIELD IF NOT EXISTS b ON t TYPE option<int>; RETURN 1; };",
        "CREATE t:1 SET a = 0, b = 5; CREATE t:2 SET a = 0, b = 6, c = 7;", "SELECT * FROM t;"},
       {{"SELECT * FROM t;",
         "[{ a: 1, b: 5, id: t:1 }, { a: 1, b: 6, id: t:2 }]\n"}}},
      {"an event turns on the change feed the same write records into",
       {"DEFINE TABLE u SCHEMALESS;"
        "DEFINE EVENT e ON u WHEN $event = 'CREATE' THEN { DEFINE TABLE OVERWRITE u SCHEMALESS CHANGEFEED 1h; };",
        "CREATE u:1 SET x = 1; CREATE u:2 SET x = 2;", "SHOW CHANGES FOR TABLE u SINCE 0;"},
       {{"SELECT * FROM u; SHOW CHANGES FOR TABLE u SINCE 0;",
         "[{ id: u:1, x: 1 }, { id: u:2, x: 2 }]\n[{ changes: [{ define_table: { name: 'u' } }, "
         "{ update: { id: u:1, x: 1 } }], versionstamp: 65536 }, "
         "{ changes: [{ define_table: { name: 'u' } }, "
         "{ update: { id: u:2, x: 2 } }], versionstamp: 131072 }]\n"}}},
      {"an event defines an index and a view on its own table",
       {"DEFINE TABLE w SCHEMALESS;"
        "DEFINE EVENT e ON w THEN { DEFINE INDEX IF NOT EXISTS w_x ON w FIELDS x UNIQUE;"
        " DEFINE TABLE IF NOT EXISTS wv AS SELECT count() AS n, x FROM w GROUP BY x; };",
        "CREATE w:1 SET x = 1; CREATE w:2 SET x = 1; UPSERT w:3 SET x = 2;",
        "SELECT * FROM w; SELECT * FROM wv; SELECT * FROM w WHERE x = 1 EXPLAIN;"},
       {{"SELECT * FROM w; SELECT * FROM wv; SELECT id FROM w WHERE x = 2; "
         "SELECT id FROM w WITH NOINDEX WHERE x = 2;",
         "[{ id: w:1, x: 1 }, { id: w:3, x: 2 }]\n[{ id: wv:[1], n: 1, x: 1 }, "
         "{ id: wv:[2], n: 1, x: 2 }]\n[{ id: w:3 }]\n[{ id: w:3 }]\n"}}},
      {"definitions change inside one transaction between writes",
       {"BEGIN; CREATE m:1 SET v = 'a'; DEFINE FIELD v ON m TYPE int DEFAULT 0; CREATE m:2 SET v = 3;"
        " DEFINE INDEX m_v ON m FIELDS v; CREATE m:4 SET v = 4;"
        " REMOVE FIELD v ON m; CREATE m:5 SET v = 'c'; COMMIT;",
        "SELECT * FROM m;", "DEFINE FIELD OVERWRITE v ON m TYPE int; CREATE m:3 SET v = 'b'; CREATE m:7 SET v = 7;",
        "BEGIN; DEFINE FIELD w ON m VALUE $value * 2; UPSERT m:6 SET w = 4; UPDATE m:6 SET w = 5; COMMIT;",
        "SELECT * FROM m;", "BEGIN; DEFINE FIELD x ON m VALUE 1; CREATE m:8; CANCEL;",
        "CREATE m:9; SELECT * FROM m;"},
       {{"SELECT * FROM m; SELECT id FROM m WHERE v = 3; SELECT id FROM m WITH NOINDEX WHERE v = 3;",
         "[{ id: m:1, v: 'a' }, { id: m:2, v: 3 }, { id: m:4, v: 4 }, { id: m:5, v: 'c' }, "
         "{ id: m:7, v: 7 }]\n[{ id: m:2 }]\n[{ id: m:2 }]\n"}}},
      {"every kind of write on tables with fields, indexes, events and views",
       {"DEFINE TABLE p SCHEMAFULL; DEFINE FIELD n ON p TYPE int ASSERT $value >= 0;"
        "DEFINE FIELD tag ON p TYPE string DEFAULT 'X' VALUE string::lowercase($value);"
        "DEFINE INDEX p_n ON p FIELDS n; DEFINE TABLE pv AS SELECT math::sum(n) AS s FROM p GROUP ALL;"
        "DEFINE TABLE log SCHEMALESS;"
        "DEFINE EVENT pe ON p THEN { CREATE log SET at = $event, id = [$event, $after.id, $before.n]; };"
        "DEFINE TABLE q TYPE RELATION IN p OUT p;",
        "CREATE p:1 SET n = 1, tag = 'A'; CREATE p:2 CONTENT { n: 2, tag: 'B', extra: 1 };"
        "UPSERT p:3 SET n = (n ?? 0) + 3; UPSERT p:3 SET n = (n ?? 0) + 3; UPSERT p:4 CONTENT { n: -1 };"
        "INSERT INTO p [{ id: p:5, n: 5 }, { id: p:1, n: 9 }]; INSERT INTO p { id: p:1, n: 9 } ON DUPLICATE KEY "
        "UPDATE n += 1; RELATE p:1->q:1->p:2 SET w = 1; RELATE p:1->q:1->p:2 SET w = 2; UPDATE p SET n += 1;"
        "DELETE p:2; UPSERT p:2 MERGE { n: 7 };",
        "SELECT * FROM p; SELECT * FROM pv; SELECT * FROM log; SELECT * FROM q; SELECT * FROM p WHERE n > 3;"},
       {{"SELECT * FROM p; SELECT * FROM pv; SELECT id FROM p WHERE n > 3; "
         "SELECT id FROM p WITH NOINDEX WHERE n > 3;",
         "[{ id: p:1, n: 3, tag: 'a' }, { id: p:3, n: 7, tag: 'x' }]\n[{ id: pv:[], s: 10 }]\n"
         "[{ id: p:3 }]\n[{ id: p:3 }]\n"}}},
      {"the database's change feed turned on and off between and inside writes",
       {"CREATE d:1 SET v = 1;",
        "DEFINE DATABASE OVERWRITE test CHANGEFEED 1h; CREATE d:2 SET v = 2; UPDATE d:1 SET v = 3; UPDATE d:1 SET v = 3;",
        "BEGIN; UPDATE d:2 SET v = 4; DEFINE DATABASE OVERWRITE test CHANGEFEED 1h INCLUDE ORIGINAL;"
        " UPDATE d:2 SET v = 5; CREATE e:1; COMMIT;",
        "DEFINE DATABASE OVERWRITE test; UPDATE d:1 SET v = 6; CREATE e:2; USE DB fresh; CREATE d:1 SET v = 1;",
        "DEFINE DATABASE OVERWRITE test CHANGEFEED 1h; DELETE d:2; RELATE d:1->e:3->d:1;",
        "SHOW CHANGES FOR TABLE d SINCE 0; SHOW CHANGES FOR TABLE e SINCE 0; SELECT * FROM d;"},
       {{"SELECT * FROM d; SELECT * FROM e;",
         "[{ id: d:1, v: 6 }]\n[{ id: e:1 }, { id: e:2 }, { id: e:3, in: d:1, out: d:1 }]\n"},
        {"USE DB fresh; SELECT * FROM d;",
         "NONE\n[{ id: d:1, v: 1 }]\n"}}},
      {"writes to a table nobody defined, then defined and removed",
       {"CREATE z:1 SET a = 1; UPSERT z:1 SET a = a + 1; UPSERT z:2 SET a = 1;",
        "DEFINE TABLE OVERWRITE z SCHEMAFULL; DEFINE FIELD a ON z TYPE int; UPSERT z:1 SET a = a + 1, b = 1;",
        "REMOVE TABLE z; UPSERT z:1 SET a = 1; SELECT * FROM z;"},
       {{"SELECT * FROM z; SELECT * FROM z:2;",
         "[{ a: 1, id: z:1 }]\n[]\n"}}},
      {"events and views on some tables only, written in turn while they come and go",
       {"DEFINE TABLE a SCHEMALESS; DEFINE TABLE b SCHEMALESS;"
        "DEFINE EVENT be ON b THEN { UPSERT tally:b SET n = (n ?? 0) + 1, last = $after.id, ev = $event };"
        "DEFINE TABLE av AS SELECT count() AS n FROM a GROUP ALL;",
        "CREATE a:1 SET x = 1; CREATE b:1 SET x = 1; CREATE c:1 SET x = 1; UPDATE a:1 SET x = 1;"
        "UPDATE b:1 SET x = 1; UPDATE b:1 SET x = 2; DELETE a:1; CREATE a:3;",
        "DEFINE EVENT ce ON c WHEN $event = 'UPDATE' THEN { UPSERT tally:c SET n = (n ?? 0) + 1, last = $after.x };"
        "REMOVE TABLE av; DEFINE TABLE bv AS SELECT x FROM b;",
        "UPSERT c:1 SET x = 2; UPSERT c:1 SET x = 2; CREATE a:2; CREATE b:2 SET x = 3; RELATE a:2->e:1->b:2;"
        "DELETE b:1; REMOVE EVENT be ON b; UPDATE b:2 SET x = 4;",
        "SELECT * FROM tally; SELECT * FROM bv; SELECT * FROM av; SELECT * FROM a; SELECT * FROM e;"},
       {{"SELECT * FROM tally; SELECT * FROM bv; SELECT * FROM a; SELECT * FROM b; SELECT * FROM c;",
         "[{ ev: 'DELETE', id: tally:b, n: 4 }, { id: tally:c, last: 2, n: 1 }]\n[{ id: bv:2, x: 4 }]\n"
         "[{ id: a:2 }, { id: a:3 }]\n[{ id: b:2, x: 4 }]\n[{ id: c:1, x: 2 }]\n"}}},
  };
  return all;
}

// Writes that go from table to table and back, each table with none, some
// or all kinds of definitions, while definitions come and go (also inside
// the writing transaction, in another database, and on a table a view or
// event of another table reads).
const std::vector<Script>& table_turn_scripts() {
  // Examples for the fixed answers: in the first script some:1 goes k = 1, then 3, then 13 through
  // the duplicate-key update, while some:2 and some:3 are refused by the unique index. In the
  // second, b gains [a:4] and [a:5] only, from the two creates made while event `ae` exists. In
  // the fourth, j:3 is missing because its event writes v = '5', which k:5 already holds under the
  // unique index; j:4 succeeds once that index is gone.
  static const std::vector<Script> all = {
      {"every kind of write, from a bare table to a fully defined one and back",
       {"DEFINE TABLE full SCHEMAFULL; DEFINE FIELD n ON full TYPE int DEFAULT 0; DEFINE FIELD in ON full TYPE "
        "option<record>; DEFINE FIELD out ON full TYPE option<record>; DEFINE INDEX full_n ON full FIELDS n;"
        "DEFINE EVENT full_e ON full THEN { UPSERT bare:seen SET n = (n ?? 0) + 1, last = $event };"
        "DEFINE TABLE full_sum AS SELECT math::sum(n) AS s, count() AS c FROM full GROUP ALL;"
        "DEFINE TABLE some SCHEMALESS; DEFINE INDEX some_k ON some FIELDS k UNIQUE;",
        "CREATE bare:1 SET n = 1; CREATE full:1 SET n = 1, x = 'dropped'; CREATE some:1 SET k = 1;"
        "CREATE bare:2; CREATE full:2 SET n = 2; CREATE some:2 SET k = 1; CREATE full:3 SET n = 'three';"
        "UPDATE bare:1 SET n += 1; UPDATE full:1 SET n += 1; UPDATE some:1 SET k = 3; UPDATE bare:none SET n = 1;"
        "UPSERT full:4 SET n = 4; UPSERT bare:3 SET n = NULL; UPSERT some:3 SET k = 3; UPSERT full:4 SET n += 1;"
        "INSERT INTO full [{ id: full:5, n: 5 }, { id: full:1, n: 9 }]; INSERT INTO bare { id: bare:4, n: 4 };"
        "INSERT INTO some { id: some:1, k: 9 } ON DUPLICATE KEY UPDATE k += 10;"
        "RELATE bare:1->full:6->bare:2 SET n = 6; RELATE full:1->bare:rel->some:1 SET n = 1;"
        "RELATE some:1->some:rel->full:1 SET k = 'rel';"
        "DELETE bare:2; DELETE full:2; DELETE some:2; DELETE full:none; UPDATE full SET n += 1; UPDATE bare SET m = 1;",
        "SELECT * FROM bare; SELECT * FROM full; SELECT * FROM some; SELECT * FROM full_sum;"
        "SELECT id FROM full WHERE n > 2; SELECT id FROM some WHERE k = 13;"},
       {{"SELECT * FROM bare; SELECT * FROM full; SELECT * FROM some; SELECT * FROM full_sum;",
         "[{ id: bare:1, m: 1, n: 2 }, { id: bare:3, m: 1, n: NULL }, { id: bare:4, m: 1, n: 4 }, "
         "{ id: bare:rel, in: full:1, m: 1, n: 1, out: some:1 }, "
         "{ id: bare:seen, last: 'UPDATE', m: 1, n: 8 }]\n[{ id: full:1, n: 3 }, { id: full:4, n: 6 }]\n"
         "[{ id: some:1, k: 13 }, { id: some:rel, in: some:1, k: 'rel', out: full:1 }]\n"
         "[{ c: 2, id: full_sum:[], s: 9 }]\n"},
        {"SELECT id FROM full WHERE n > 2; SELECT id FROM full WITH NOINDEX WHERE n > 2; "
         "SELECT id FROM some WHERE k = 13; SELECT id FROM some WHERE k = 1;",
         "[{ id: full:1 }, { id: full:4 }]\n[{ id: full:1 }, { id: full:4 }]\n[{ id: some:1 }]\n[]\n"}}},
      {"definitions made and removed between writes of one transaction",
       {"CREATE a:1 SET v = 1; CREATE b:1 SET v = 1;",
        "BEGIN; CREATE a:2 SET v = 2; CREATE b:2 SET v = 2; DEFINE FIELD v ON a TYPE string; CREATE a:3 SET v = '3';"
        " CREATE b:3 SET v = 3; DEFINE EVENT ae ON a THEN { UPSERT b:[$after.id] SET from = $after.id }; CREATE a:4 SET v = '4';"
        " CREATE b:4 SET v = 4; REMOVE FIELD v ON a; CREATE a:5 SET v = 5; REMOVE EVENT ae ON a; CREATE a:6 SET v = 6;"
        " DEFINE INDEX b_v ON b FIELDS v UNIQUE; CREATE b:5 SET v = 5; CREATE a:7 SET v = 7; COMMIT;",
        "SELECT * FROM a; SELECT count() FROM b GROUP ALL;",
        "BEGIN; DEFINE TABLE OVERWRITE a SCHEMAFULL; DEFINE FIELD w ON a TYPE int; UPSERT a:1 SET w = 1;"
        " UPSERT b:1 SET w = 1; CANCEL;",
        "UPSERT a:1 SET w = 1; UPSERT b:1 SET w = 1; SELECT * FROM a:1; SELECT * FROM b:1;",
        "DEFINE TABLE OVERWRITE a SCHEMAFULL; DEFINE FIELD v ON a TYPE int; UPSERT a:1 SET w = 2, v = 1;"
        "UPSERT b:1 SET w = 2; REMOVE TABLE a; UPSERT a:1 SET w = 3; UPSERT b:1 SET w = 3;",
        "SELECT * FROM a; SELECT * FROM b:1;"},
       {{"SELECT * FROM a; SELECT * FROM b; SELECT id FROM b WHERE v = 5;",
         "[{ id: a:1, w: 3 }]\n[{ id: b:1, v: 1, w: 3 }, { id: b:2, v: 2 }, { id: b:3, v: 3 }, "
         "{ id: b:4, v: 4 }, { id: b:5, v: 5 }, { from: a:4, id: b:[a:4] }, { from: a:5, id: b:[a:5] }]\n"
         "[{ id: b:5 }]\n"}}},
      {"a view and an event on one table reading another, defined later",
       {"CREATE src:1 SET v = 1; CREATE dst:1 SET v = 1; CREATE src:2 SET v = 2;",
        "DEFINE TABLE dst_view AS SELECT count() AS c FROM dst GROUP ALL;"
        "DEFINE EVENT se ON src THEN { UPSERT dst:1 SET v += 1; UPSERT dst:[$after.id] SET v = $after.v };",
        "CREATE src:3 SET v = 3; UPDATE dst:1 SET v += 1; CREATE src:4 SET v = 4; DELETE dst:1; UPSERT src:3 SET v = 5;",
        "DEFINE FIELD v ON dst TYPE int ASSERT $value < 5; CREATE src:5 SET v = 9; CREATE src:6 SET v = 1;",
        "SELECT * FROM src; SELECT * FROM dst; SELECT * FROM dst_view;"},
       {{"SELECT * FROM src; SELECT * FROM dst; SELECT * FROM dst_view;",
         "[{ id: src:1, v: 1 }, { id: src:2, v: 2 }, { id: src:3, v: 5 }, { id: src:4, v: 4 }, "
         "{ id: src:6, v: 1 }]\n[{ id: dst:1, v: 2 }, { id: dst:[src:3], v: 5 }, "
         "{ id: dst:[src:4], v: 4 }, { id: dst:[src:6], v: 1 }]\n[{ c: 4, id: dst_view:[] }]\n"}}},
      {"definitions changed between transactions that each write the table",
       {"CREATE k:1 SET v = 1; CREATE k:2 SET v = 2;", "CREATE k:3 SET v = 3; CREATE j:1 SET v = 1;",
        "DEFINE FIELD v ON k TYPE string;", "CREATE k:4 SET v = 4; CREATE j:2 SET v = 2;", "CREATE k:5 SET v = '5';",
        "DEFINE INDEX k_v ON k FIELDS v UNIQUE; DEFINE EVENT je ON j THEN { CREATE k:[$after.id] SET v = '5' };",
        "CREATE k:6 SET v = '5'; CREATE j:3 SET v = 3;", "REMOVE INDEX k_v ON k; REMOVE FIELD v ON k;",
        "CREATE k:7 SET v = 7; CREATE j:4 SET v = 4;", "SELECT * FROM k; SELECT * FROM j;"},
       {{"SELECT * FROM k; SELECT * FROM j;",
         "[{ id: k:1, v: 1 }, { id: k:2, v: 2 }, { id: k:3, v: 3 }, { id: k:5, v: '5' }, "
         "{ id: k:7, v: 7 }, { id: k:[j:4], v: '5' }]\n[{ id: j:1, v: 1 }, { id: j:2, v: 2 }, "
         "{ id: j:4, v: 4 }]\n"}}},
      {"one table name in two databases written in turn",
       {"DEFINE FIELD v ON t TYPE int; DEFINE INDEX t_v ON t FIELDS v UNIQUE;",
        "CREATE t:1 SET v = 1; USE DB other; CREATE t:1 SET v = 'one'; CREATE t:2 SET v = 1; USE DB test;"
        "CREATE t:2 SET v = 1; CREATE t:3 SET v = 'x'; USE NS elsewhere DB test; CREATE t:1 SET v = 'x';"
        "USE NS test DB test; CREATE t:4 SET v = 4;",
        "SELECT * FROM t; USE DB other; SELECT * FROM t; USE NS elsewhere DB test; SELECT * FROM t;"},
       {{"SELECT * FROM t; SELECT id FROM t WHERE v = 1; SELECT id FROM t WITH NOINDEX WHERE v = 1;",
         "[{ id: t:1, v: 1 }, { id: t:4, v: 4 }]\n[{ id: t:1 }]\n[{ id: t:1 }]\n"},
        {"USE DB other; SELECT * FROM t;",
         "NONE\n[{ id: t:1, v: 'one' }, { id: t:2, v: 1 }]\n"},
        {"USE NS elsewhere DB test; SELECT * FROM t;",
         "NONE\n[{ id: t:1, v: 'x' }]\n"}}},
  };
  return all;
}

// Writes into tables with plain, unique and compound indexes: every id and
// value kind, texts longer than a usual key, unique refusals, updates moving
// indexed values, deletes.
const std::vector<Script>& indexed_write_scripts() {
  // Used as an indexed value, inside an indexed array and as a record id, so that both record keys
  // and index keys get long.
  static const std::string long_text(300, 'x');
  // The same text as a quoted string literal, ready to be pasted into a query.
  static const std::string lt = "'" + long_text + "'";
  // t:long2 repeats the `u` of t:long and is refused by the unique index. The update then moves
  // t:long: its new `a` is the opening quote plus 119 x from the substring, closed with ab, so old
  // and new value share a long prefix. Its new `u`, 'moved', is looked up by the first script's
  // check. The string is static because the script keeps its c_str().
  static const std::string fill = "CREATE t:long SET a = " + lt + ", b = [" + lt + ", 1], u = " + lt +
                                  "; CREATE t:long2 SET u = " + lt + ";"
                                  "CREATE t:" + long_text + " SET a = 1, u = 'by long id';"
                                  "UPDATE t:long SET a = " + lt.substr(0, 120) + "ab', u = 'moved';";
  // Worked example for t:13: the insert of t:13 and t:14 fails as a whole, since both carry u =
  // 'u13'. The next insert therefore finds no t:13 and creates it with a = 13 and no `u`, and the
  // duplicate-key part, which would have set 'u13b', does not run. Likewise t:6 is refused while
  // t:1 holds 'u1', and once t:1 has moved to 'u1b' a search for 'u1' finds nothing.
  static const std::vector<Script> all = {
      {"two plain indexes, a unique and a compound one",
       {"DEFINE TABLE t SCHEMALESS; DEFINE INDEX t_a ON t FIELDS a; DEFINE INDEX t_b ON t FIELDS b;"
        "DEFINE INDEX t_u ON t FIELDS u UNIQUE; DEFINE INDEX t_ab ON t FIELDS a, b;",
        "CREATE t:1 SET a = 1, b = 'one', u = 'u1'; CREATE t:2 SET a = 1.5, b = 'two', u = 'u2';"
        "CREATE t:3 SET a = 3dec, b = NULL, u = NONE; CREATE t:4 SET a = -0.0, b = [1, 'x', NULL], u = 4;"
        "CREATE t:5 SET a = NONE, b = { k: [1, 2] }, u = 4.0; CREATE t:6 SET a = 0, u = 'u1';"
        "CREATE t:7 SET a = [1, [2, 3]], b = 'é ü 日本', u = NULL; CREATE t:8 SET u = NULL;"
        "CREATE t:9 SET a = 9223372036854775807, b = -9223372036854775808, u = 1e300;"
        "CREATE t:10 SET a = 'a\\\\b', b = true, u = d'2024-01-02T03:04:05Z';"
        "CREATE t:['x', 1] SET a = 1, u = 'array id'; CREATE t:{ k: 'v' } SET a = 2, u = 'object id';"
        "CREATE t:⟨text id⟩ SET a = 3, u = 'text id'; CREATE t:u'0190c7e0-0000-7000-8000-000000000001' SET a = 4;",
        "UPDATE t:1 SET a = 2, b = 'uno', u = 'u1b'; UPDATE t:2 SET u = 'u1b'; UPDATE t:4 SET b = [1, 'y'];"
        "UPSERT t:11 SET a = 1, u = 'u2'; UPSERT t:12 SET a = 12, u = 'u12'; UPSERT t:12 SET a = NONE, u = NULL;"
        "INSERT INTO t [{ id: t:13, a: 13, u: 'u13' }, { id: t:14, a: 14, u: 'u13' }];"
        "INSERT INTO t { id: t:13, a: 13 } ON DUPLICATE KEY UPDATE a += 1, u = 'u13b';"
        "DELETE t:3; DELETE t:7; CREATE t:3 SET a = 3, u = 'u3';",
        fill.c_str(),
        "SELECT id, a, b, u FROM t ORDER BY id; SELECT id FROM t WHERE a = 1 ORDER BY id;"
        "SELECT id FROM t WHERE u = 'u1b'; SELECT count() FROM t WHERE b = 'uno' GROUP ALL;"},
       {{"SELECT id FROM t WHERE u = 'u1b'; SELECT id FROM t WHERE u = 'u2'; "
         "SELECT id FROM t WHERE u = 'u1'; SELECT id FROM t WHERE u = 'moved'; SELECT id, a, u FROM t:13; "
         "SELECT id FROM t WITH NOINDEX WHERE u = 'u1b' OR u = 'u2' OR u = 'moved';",
         "[{ id: t:1 }]\n[{ id: t:2 }]\n[]\n[{ id: t:long }]\n[{ a: 13, id: t:13, u: NONE }]\n"
         "[{ id: t:1 }, { id: t:2 }, { id: t:long }]\n"}}},
      {"two tables of other kinds written in turn",
       {"DEFINE TABLE a SCHEMAFULL; DEFINE FIELD v ON a TYPE int; DEFINE INDEX a_v ON a FIELDS v UNIQUE;"
        "DEFINE TABLE b SCHEMALESS; DEFINE INDEX b_w ON b FIELDS w;",
        "CREATE a:1 SET v = 1; CREATE a:2 SET v = 2; CREATE b:1 SET v = 1, w = 'x'; CREATE b:2 SET v = 'two';"
        "CREATE a:3 SET v = 1; CREATE b:3 SET v = 1, w = 'x'; CREATE a:4 SET v = 'four';",
        "SELECT * FROM a; SELECT * FROM b; SELECT id FROM b WHERE w = 'x';"},
       {{"SELECT * FROM a; SELECT * FROM b; SELECT id FROM a WHERE v = 1; SELECT id FROM b WHERE w = 'x'; "
         "SELECT id FROM b WITH NOINDEX WHERE w = 'x';",
         "[{ id: a:1, v: 1 }, { id: a:2, v: 2 }]\n[{ id: b:1, v: 1, w: 'x' }, { id: b:2, v: 'two' }, "
         "{ id: b:3, v: 1, w: 'x' }]\n[{ id: a:1 }]\n[{ id: b:1 }, { id: b:3 }]\n[{ id: b:1 }, "
         "{ id: b:3 }]\n"}}},
      {"a long table and index name, one write per transaction",
       {"DEFINE TABLE a_table_with_a_rather_long_name_to_push_every_key_past_its_room SCHEMALESS;"
        "DEFINE INDEX an_index_with_a_name_as_long_as_the_table_name_itself_or_longer ON "
        "a_table_with_a_rather_long_name_to_push_every_key_past_its_room FIELDS v UNIQUE;",
        "CREATE a_table_with_a_rather_long_name_to_push_every_key_past_its_room:1 SET v = 1;",
        "CREATE a_table_with_a_rather_long_name_to_push_every_key_past_its_room:2 SET v = 1;",
        "UPDATE a_table_with_a_rather_long_name_to_push_every_key_past_its_room SET v += 1;",
        "SELECT * FROM a_table_with_a_rather_long_name_to_push_every_key_past_its_room;"},
       {{"SELECT * FROM a_table_with_a_rather_long_name_to_push_every_key_past_its_room; "
         "SELECT id FROM a_table_with_a_rather_long_name_to_push_every_key_past_its_room WHERE v = 2; "
         "SELECT id FROM a_table_with_a_rather_long_name_to_push_every_key_past_its_room WHERE v = 1;",
         "[{ id: a_table_with_a_rather_long_name_to_push_every_key_past_its_room:1, v: 2 }]\n"
         "[{ id: a_table_with_a_rather_long_name_to_push_every_key_past_its_room:1 }]\n[]\n"}}},
  };
  return all;
}

using Switch = void (*)(bool);

// `work` on a thread with a big stack, where queries run inline as in the
// tool, so that what a thread keeps carries over from query to query.
std::string on_one_thread(const std::function<std::string()>& work) {
  // Written by the thread and read here only after the join, so it needs no lock. The lambda holds
  // `out` and `work` by reference, and the join keeps both alive for as long as the thread uses
  // them.
  std::string out;
  auto t = platform::Thread::start("write-short-cuts", platform::kBigStackBytes, [&] { out = work(); });
  // Failures come back as text in place of the answers, so callers have one result type to compare
  // and print.
  if (!t) return "thread: " + t.error().message;
  if (auto joined = t->join(); !joined) return "thread: panicked";
  return out;
}

// A definition's key ('/', up to three names as '*' name NUL, then '!') or
// a change feed's ('#' after the database): their values carry fresh ids
// and times, so only their keys are compared (the feeds' answers are).
bool holds_fresh_ids(const std::vector<uint8_t>& k) {
  // Starts behind the leading byte, which the return statement tests. The loop then steps over at
  // most three names: for '/' '*' a NUL '*' b NUL '!' it stops after two, with i on the '!'. All
  // reads of k[i] are guarded by the size, so a short or cut-off key answers false.
  size_t i = 1;
  for (int names = 0; names < 3 && i < k.size() && k[i] == '*'; ++names) {
    while (i < k.size() && k[i] != 0) ++i;
    // Steps over the NUL that ends the name. If the key ended without one, i is now past the size
    // and the tests below fail without reading.
    ++i;
    // names is 1 after the second name, the database, so only a '#' directly behind that name
    // marks a change feed; one behind the first or third name does not.
    if (names == 1 && i < k.size() && k[i] == '#') return true;
  }
  // The test for an empty key comes first, because k[0] may not be read without it. A record key
  // has something other than '!' behind its names, so its value is compared in full.
  return !k.empty() && k[0] == '/' && i < k.size() && k[i] == '!';
}

// Every key and value the datastore holds, one line each in hex.
std::string stored_pairs(const kvs::KvDatastore& ds) {
  // A read transaction of its own, so it sees what the finished queries have committed. It is
  // opened after each text has run to its end.
  auto tx = ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
  if (!tx) return "transaction: " + tx.error().message();
  static const char* digits = "0123456789ABCDEF";
  // Two digits for each byte, high half first: 0x2F becomes "2F". Keys and values may hold NULs
  // and other bytes that would not print, and a differing byte is easy to find in the failure
  // message.
  auto hex = [](const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
  };
  std::string out;
  // The empty key sorts before all others, so the first page starts at the lowest key stored.
  kvs::Key from;
  // Eight FF bytes sort after any key whose first byte is below FF, which covers the '/' keys.
  const kvs::Key end(8, 0xFF);
  // Reads the store in pages of 500 pairs. With 1200 pairs the pages hold 500, 500 and 200, and
  // the short one ends the loop.
  while (true) {
    auto page = (*tx)->scan({from, end}, 500);
    if (!page) return out + "scan: " + page.error().message();
    // A pair with fresh ids still adds its line, so a definition that is missing or left over in
    // one run makes the texts differ; only its value is masked.
    for (const auto& [k, v] : *page)
      out += hex(k) + " = " + (holds_fresh_ids(k) ? "fresh ids" : hex(v)) + "\n";
    // Must stand before the use of back(): a store with exactly 500 pairs gives a full page and
    // then an empty one, and the empty page has to leave the loop here.
    if (page->size() < 500) break;
    from = page->back().first;
    // Appending a NUL gives the smallest key greater than the last one read, so the next page
    // neither repeats that pair nor skips a neighbour: after "ab" it starts at "ab\0".
    from.push_back(0);
  }
  (void)(*tx)->cancel();
  return out;
}

// More tables written in each query than a thread keeps recent hits for, so
// hits are pushed out and loaded again around catalog changes.
const std::vector<Script>& wide_lookup_scripts() {
  // Static, because the script below stores pointers into these strings. The vector is complete
  // before the first pointer is taken and is not changed afterwards.
  static const std::vector<std::string> texts = [] {
    // Joins one statement text for each table from w`from` up to w19. Starting at 1 leaves w0 out,
    // so that the caller can put its statement last, behind the writes to all the other tables.
    auto each = [](int from, const std::function<std::string(const std::string&, int)>& text) {
      std::string out;
      for (int i = from; i < 20; ++i) out += text("w" + std::to_string(i), i);
      return out;
    };
    return std::vector<std::string>{
        each(0, [](const std::string& t, int i) {
          // The VALUE carries the table's own name, so a definition answered for the wrong table
          // would show in the record. The event counts the table's writes in seen:i, and index and
          // event give each write more definitions to look up.
          return "DEFINE TABLE " + t + " SCHEMALESS; DEFINE FIELD v ON " + t + " VALUE 'old-" + t + "';" +
                 "DEFINE INDEX " + t + "_v ON " + t + " FIELDS v;" + "DEFINE EVENT e ON " + t +
                 " THEN { UPSERT seen:" + std::to_string(i) + " SET n = (n ?? 0) + 1 };";
        }),
        each(0, [](const std::string& t, int) { return "CREATE " + t + ":1;"; }),
        // From the cache now, more than the thread keeps: each round pushes
        // out hits the next loads again.
        each(0, [](const std::string& t, int) { return "UPDATE " + t + ":1 SET r = 1;"; }),
        each(0, [](const std::string& t, int) { return "UPDATE " + t + ":1 SET r += 1;"; }),
        "CREATE w0:2; UPDATE w11:1 SET x = 1;",
        "DEFINE FIELD OVERWRITE v ON w0 VALUE 'new-w0';",
        each(1, [](const std::string& t, int) { return "CREATE " + t + ":3;"; }) + "CREATE w0:3;",
        each(0, [](const std::string& t, int) { return "UPDATE " + t + ":3 SET r = 3;"; }) + "SELECT * FROM w0;",
        "REMOVE EVENT e ON w5; REMOVE INDEX w7_v ON w7;" +
            each(0, [](const std::string& t, int) { return "UPSERT " + t + ":4 SET y = 4;"; }) +
            "SELECT * FROM seen;",
        "SELECT * FROM w0 WHERE v = 'new-w0' EXPLAIN; SELECT * FROM w7 WHERE v = 'old-w7';",
    };
  }();
  // The event counts can be followed by hand. w0 has three creates, three updates and one upsert,
  // making 7; w11 trades the extra create for an extra update and also has 7; w19 has neither and
  // stays at 6; w5 misses its final upsert because its event is gone, leaving 5. w0:1 and w0:2
  // keep 'old-w0' since nothing writes them after the field changes, while w0:3 and w0:4 take
  // 'new-w0'.
  static const std::vector<Script> all = [] {
    Script s{"writes to many tables between catalog changes", {}};
    // The loop variable has to be a reference: the pointer of a copy would dangle after its round.
    for (const std::string& t : texts) s.texts.push_back(t.c_str());
    // Each write of a table fires its event once, but for w5's after its removal.
    s.checks = {{"SELECT id, v FROM w0; SELECT id FROM w0 WHERE v = 'new-w0'; "
                 "SELECT id FROM w0 WITH NOINDEX WHERE v = 'new-w0'; SELECT id FROM w7 WHERE v = 'old-w7';"
                 "SELECT n FROM seen:0, seen:5, seen:11, seen:19;",
                 "[{ id: w0:1, v: 'old-w0' }, { id: w0:2, v: 'old-w0' }, { id: w0:3, v: 'new-w0' }, "
                 "{ id: w0:4, v: 'new-w0' }]\n[{ id: w0:3 }, { id: w0:4 }]\n[{ id: w0:3 }, { id: w0:4 }]\n"
                 "[{ id: w7:1 }, { id: w7:3 }, { id: w7:4 }]\n[{ n: 7 }, { n: 5 }, { n: 7 }, { n: 6 }]\n"}};
    return std::vector<Script>{s};
  }();
  return all;
}

// Writes whose new value already holds, or almost holds, the record id and
// a relation's ends, and data clauses naming parameters bound to plain data,
// to data with computed parts, or to nothing.
const std::vector<Script>& id_and_data_scripts() {
  // No fixed answers here, only the comparison of the two runs. Ids are given as the bare key, as
  // the full record, as another type of the same text and as a different record, and relations do
  // the same with `in` and `out`. The future in $f raises a counter in c:n when it is computed, so
  // computing it more or less often in one of the runs shows in the SELECT from c. $nothing is
  // never bound.
  static const std::vector<Script> all = {
      {"record ids of every kind put into new and stored values",
       {"DEFINE TABLE ev SCHEMALESS; DEFINE TABLE t SCHEMALESS; DEFINE INDEX t_a ON t FIELDS a;"
        "DEFINE EVENT e ON t THEN { CREATE ev SET at = $event, id = [$event, $after.id, $before.id] };",
        "CREATE t:1 SET a = 1; CREATE t:-3 CONTENT { a: 2 }; CREATE t:abc CONTENT { id: 'abc', a: 3 };"
        "CREATE t:u'0190c7e0-0000-7000-8000-000000000001' SET a = 4; CREATE t:['x', 1] SET a = 5;"
        "CREATE t:{ k: 'v' } SET a = 6; CREATE t:⟨1⟩ SET a = 7; CREATE t:9223372036854775807 SET a = 8;"
        "CREATE t:0 CONTENT { id: t:0 }; CREATE t:2 CONTENT { id: t:3 }; CREATE t:4 SET id = 4, a = NONE;",
        "UPDATE t:1 MERGE { a: 10 }; UPDATE t:1 MERGE { id: u:1 }; UPDATE t:abc MERGE { id: 'abc' };"
        "UPDATE t:abc MERGE { id: t:⟨abc⟩, b: 1 }; UPDATE t:-3 CONTENT { b: 2 }; UPDATE t:⟨1⟩ SET id = t:⟨1⟩;"
        "UPDATE t:['x', 1] MERGE { id: t:['x', 1] }; UPDATE t:{ k: 'v' } REPLACE { id: { k: 'v' }, r: 1 };"
        "UPDATE t:u'0190c7e0-0000-7000-8000-000000000001' MERGE { id: u'0190c7e0-0000-7000-8000-000000000001' };"
        "UPSERT t:5 SET a = 5; UPSERT t:5 MERGE { id: t:5 }; UPSERT t:5 CONTENT { id: 5 }; UPDATE t SET c = 1;"
        "INSERT INTO t { id: t:6, a: 6 }; INSERT INTO t { id: t:6, a: 6 } ON DUPLICATE KEY UPDATE a += 1;",
        "SELECT * FROM t; SELECT * FROM ev; SELECT id FROM t WHERE a = 10;"}},
      {"relations whose data gives their ends, or almost",
       {"DEFINE TABLE r TYPE RELATION IN a | x OUT b; DEFINE FIELD w ON r TYPE option<int>;"
        "CREATE a:1, a:2, x:1, b:1, b:2;",
        "RELATE a:1->r:1->b:1 CONTENT { w: 1 }; RELATE a:1->r:1->b:1 CONTENT { w: 2 };"
        "RELATE a:1->r:2->b:1 CONTENT { in: 1, out: b:1 }; RELATE a:1->r:3->b:2 CONTENT { in: x:1, out: 2 };"
        "RELATE a:2->r:4->b:1 CONTENT { in: a:1 }; RELATE a:1->r:5->b:1 CONTENT { id: r:9 };"
        "RELATE a:1->r:6->b:1 CONTENT { id: 6, in: a:1, out: b:1, w: 6 }; RELATE a:2->r:1->b:2 SET w = 3;"
        "RELATE x:1->r:7->b:1 SET in = 1, w = 7; RELATE a:1->r:8->b:1 MERGE { out: x:1 };",
        "SELECT * FROM r; SELECT ->r->b AS o FROM a:1;"}},
      {"data clauses naming parameters",
       {"DEFINE TABLE c SCHEMALESS; DEFINE TABLE r TYPE RELATION; DEFINE FIELD n ON p DEFAULT 0;"
        "DEFINE PARAM $dp VALUE { d: 1 }; DEFINE TABLE pv AS SELECT count() AS k FROM p GROUP ALL;",
        "LET $e = { w: 1, l: [1, 'x', NULL, { q: d'2024-01-02T03:04:05Z' }], t: a:1, u: 1.5dec, n: NONE };"
        "LET $in = { in: a:1, out: b:1, id: r:2, w: 2 }; LET $bad = { in: a:2 }; LET $rng = { id: r:1..3 };"
        "LET $s = 'not an object'; LET $f = { w: <future> { (UPSERT c:n SET k = (k ?? 0) + 1 RETURN NONE); RETURN 1 } };"
        "LET $id = { id: p:7 }; LET $other = { id: p:8, n: 8 };"
        "LET $geo = { id: p:13, at: (1.5, 2), s: { type: 'Point', coordinates: [3, 4] }, l: [(0, 0)] };"
        "CREATE p:13 CONTENT $geo; UPSERT p:13 MERGE $geo; RELATE a:1->r:9->b:1 CONTENT $geo;"
        "CREATE p:1 CONTENT $e; CREATE p:2 MERGE $e; CREATE p:3 REPLACE $e; CREATE p:4 CONTENT $s;"
        "CREATE p:5 CONTENT $nothing; CREATE p:6 CONTENT $f; CREATE p:7 CONTENT $id; CREATE p:9 CONTENT $other;"
        "CREATE p:10 CONTENT $dp; UPDATE p:1 MERGE $f; UPDATE p:2 CONTENT $in; UPSERT p:11 MERGE $e;"
        "CREATE p:13 CONTENT { n: 13, me: id, at: $this.id }; UPDATE p:13 REPLACE { me: id, was: n };"
        "UPSERT p:14 CONTENT $e; UPDATE p:14 REPLACE $other; UPDATE p:14 REPLACE $id; UPSERT p:14 REPLACE $e;"
        "UPSERT p:11 MERGE $e; UPDATE p:1 MERGE $this; UPDATE p:3 CONTENT $this;"
        "RELATE a:1->r:1->b:1 CONTENT $e; RELATE a:1->r:1->b:1 CONTENT $e; RELATE a:1->r:2->b:1 CONTENT $in;"
        "RELATE a:1->r:3->b:1 CONTENT $bad; RELATE a:1->r:4->b:1 CONTENT $rng; RELATE a:1->r:5->b:1 CONTENT $f;"
        "RELATE a:1->r:6->b:1 MERGE $in; RELATE a:1->r:7->b:1 CONTENT $s; RELATE a:1->r:8->b:1 CONTENT $nothing;"
        "CREATE p:15 CONTENT { w: $e, n: 15, k: [1, { x: 2 }] }; CREATE p:16 CONTENT { w: $f, n: 16 };"
        "CREATE p:17 CONTENT { id: p:17, g: $geo, s: $s }; CREATE p:18 CONTENT { id: p:19 }; CREATE p:20 CONTENT {};"
        "CREATE p:21 CONTENT { id: $id, n: $nothing }; CREATE p:22 CONTENT { n: $this, m: $rng };"
        "UPDATE p:15 REPLACE { w: $s, v: $e }; UPDATE p:15 MERGE { n: NONE, o: $other }; UPSERT p:23 REPLACE { a: 1 };"
        "UPSERT p:23 CONTENT { a: $s }; RELATE a:1->r:10->b:1 CONTENT { w: $e, in: a:1 };"
        "RELATE a:1->r:11->b:1 CONTENT { in: a:2 }; RELATE a:1->r:12->b:1 CONTENT { id: r:12, out: b:1, w: $s };"
        "SELECT * FROM c;",
        "BEGIN; LET $m = { n: 3 }; UPDATE p MERGE $m; CREATE p:12 CONTENT $m; COMMIT;",
        "SELECT * FROM p; SELECT * FROM r; SELECT * FROM pv; SELECT * FROM c;"}},
  };
  return all;
}

// Writes that leave their record as it was next to ones that change it, on
// tables with indexes, events, views and change feeds, and deletes.
const std::vector<Script>& unchanged_write_scripts() {
  // The log's id holds the event, the record and its old and new `a`, and `n` counts repeats, so
  // an event fired once too often changes a stored record. At the end t:1 and t:2 have a = 2 and
  // t:4 has a = 4: three records with a sum of 8. The check asks whether `s` equals 8 instead of
  // printing it, which leaves the number's kind open, since `a` was written as 1, 1.0 and 1f on
  // the way.
  static const std::vector<Script> all = {
      {"unchanged and changed writes where every later step looks",
       {"DEFINE TABLE t SCHEMALESS CHANGEFEED 1h INCLUDE ORIGINAL; DEFINE INDEX t_a ON t FIELDS a;"
        "DEFINE INDEX t_u ON t FIELDS u UNIQUE; DEFINE TABLE tv AS SELECT count() AS n, math::sum(a) AS s FROM t "
        "GROUP ALL; DEFINE TABLE tw AS SELECT a, u FROM t WHERE a > 1; DEFINE TABLE log SCHEMALESS;"
        "DEFINE EVENT te ON t THEN { UPSERT log:[$event, $after.id ?? $before.id, $after.a, $before.a] SET n = (n ?? 0) + 1 };"
        "DEFINE TABLE r TYPE RELATION CHANGEFEED 1h;"
        "DEFINE EVENT re ON r THEN { UPSERT log:['rel', $event, $after.w] SET n = (n ?? 0) + 1 };",
        "CREATE t:1 SET a = 1, u = 'x'; CREATE t:2 CONTENT { a: 2, u: NONE, l: [1, NONE, { k: NULL }] };"
        "UPDATE t:1 SET a = 1; UPDATE t:1 SET a = 1.0; UPDATE t:1 SET a = 1f; UPDATE t:2 MERGE { a: 2 };"
        "UPDATE t:2 CONTENT { a: 2, l: [1, NONE, { k: NULL }] }; UPSERT t:1 SET u = 'x'; UPSERT t:3 SET a = 3;"
        "UPSERT t:3 SET a = 3; UPDATE t SET a = a; UPDATE t:1 SET u = 'y', a = 2; UPDATE t:1 SET u = 'y';"
        "RELATE t:1->r:1->t:2 SET w = 1; RELATE t:1->r:1->t:2 SET w = 1; RELATE t:1->r:1->t:2 SET w = 2;"
        "INSERT INTO t { id: t:4, a: 4 }; INSERT INTO t { id: t:4, a: 4 } ON DUPLICATE KEY UPDATE a = 4;"
        "UPDATE t:none SET a = 1; DELETE t:3; DELETE t:3; DELETE r:1; UPDATE t:2 UNSET u; UPDATE t:2 UNSET nothing;",
        "SELECT * FROM t; SELECT * FROM tv; SELECT * FROM tw; SELECT * FROM log;"
        "SELECT id FROM t WHERE a = 2; SHOW CHANGES FOR TABLE t SINCE 0; SHOW CHANGES FOR TABLE r SINCE 0;"},
       {{"SELECT id, a, u FROM t; RETURN [tv:[].n, tv:[].s = 8]; SELECT * FROM r; SELECT id FROM t WHERE a = 2; "
         "SELECT id FROM t WITH NOINDEX WHERE a = 2; SELECT id FROM t WHERE u = 'y'; "
         "SELECT id FROM t WHERE u = 'x';",
         "[{ a: 2, id: t:1, u: 'y' }, { a: 2, id: t:2, u: NONE }, { a: 4, id: t:4, u: NONE }]\n[3, true]\n"
         "[]\n[{ id: t:1 }, { id: t:2 }]\n[{ id: t:1 }, { id: t:2 }]\n[{ id: t:1 }]\n[]\n"}}},
  };
  return all;
}

// Writes of one named record, with every output shape, failures, and what
// runs after them in the same query, transaction or loop.
const std::vector<Script>& single_record_scripts() {
  // Failures must undo exactly their own statement or transaction. In the second script the loop
  // creates f:11 and then fails on the existing f:1, so f:11 is gone as well; the refused second
  // create of f:9 leaves the first in place, so the IF creates f:20. In the third, all four
  // transactions end without a commit, so x stays empty. In the fourth, e:1 is deleted and e:3 and
  // e:4 remain, giving a view sum of 3 + 4 = 7.
  static const std::vector<Script> all = {
      {"every output of one named record's write",
       {"DEFINE TABLE o SCHEMALESS; DEFINE TABLE ends SCHEMALESS;",
        "CREATE o:1 SET a = 1 RETURN NONE; CREATE o:2 SET a = 2 RETURN BEFORE; CREATE o:3 SET a = 3 RETURN AFTER;"
        " CREATE o:4 SET a = 4 RETURN DIFF; CREATE o:5 SET a = 5, b = 'x' RETURN a, b, $before, $after;"
        " CREATE o:6 RETURN NULL;",
        "UPDATE o:1 SET a += 1 RETURN DIFF; UPDATE o:1 SET a += 1 RETURN BEFORE; UPSERT o:7 SET a = NONE;"
        " UPSERT o:7 MERGE { b: [1, 2.5, 3dec, NULL] } RETURN AFTER; UPDATE o:99 SET a = 1;",
        "CREATE ends:a, ends:b; RELATE ends:a->link:l0->ends:b SET w = 1 RETURN AFTER;"
        " RELATE ends:a->link:l1->ends:b CONTENT { w: 2 } RETURN w; SELECT * FROM link;",
        "CREATE o:8 SET ref = o:1; SELECT * FROM o:8 FETCH ref; UPDATE o:8 SET n = 1 RETURN ref;",
        "DELETE o:2 RETURN BEFORE; DELETE o:99; SELECT * FROM o;"},
       {{"SELECT * FROM o; SELECT * FROM link;",
         "[{ a: 3, id: o:1 }, { a: 3, id: o:3 }, { a: 4, id: o:4 }, { a: 5, b: 'x', id: o:5 }, "
         "{ id: o:6 }, { b: [1, 2.5f, 3dec, NULL], id: o:7 }, { id: o:8, n: 1, ref: o:1 }]\n"
         "[{ id: link:l0, in: ends:a, out: ends:b, w: 1 }, "
         "{ id: link:l1, in: ends:a, out: ends:b, w: 2 }]\n"}}},
      {"a failing write of one record, then more work in the same query",
       {"DEFINE TABLE f SCHEMAFULL; DEFINE FIELD n ON f TYPE int ASSERT $value > 0;",
        "CREATE f:1 SET n = 1; CREATE f:1 SET n = 2; CREATE f:2 SET n = -1; CREATE f:3 SET n = 'x';"
        " CREATE f:4 SET n = 4; SELECT * FROM f;",
        "UPDATE f:1 SET n = 0; UPDATE f:1 SET n = 5 RETURN AFTER; UPSERT f:5 SET n = NONE; UPSERT f:6 SET n = 6;"
        " SELECT * FROM f;",
        "FOR $i IN [1, 1, 7, -1, 8] { CREATE type::thing('f', $i + 10) SET n = $i; CREATE f:1 SET n = $i; };"
        " SELECT * FROM f;",
        "LET $x = (CREATE f:9 SET n = 9); LET $y = (CREATE f:9 SET n = 10); RETURN [$x, $y];"
        " IF (SELECT * FROM f:9) { CREATE f:20 SET n = 20 } ELSE { CREATE f:21 SET n = 21 }; SELECT * FROM f;"},
       {{"SELECT * FROM f;",
         "[{ id: f:1, n: 5 }, { id: f:4, n: 4 }, { id: f:6, n: 6 }, { id: f:9, n: 9 }, "
         "{ id: f:20, n: 20 }]\n"}}},
      {"one-record writes in transactions, cancelled, failed and committed",
       {"DEFINE TABLE x SCHEMALESS; DEFINE INDEX x_u ON x FIELDS u UNIQUE;",
        "BEGIN; CREATE x:1 SET u = 1; CREATE x:2 SET u = 1; CREATE x:3 SET u = 3; COMMIT;",
        "SELECT * FROM x;",
        "BEGIN; CREATE x:4 SET u = 4; UPDATE x:4 SET u += 1 RETURN DIFF; CANCEL; SELECT * FROM x;",
        "BEGIN; CREATE x:5 SET u = 5; CREATE x:5 SET u = 6; COMMIT; SELECT * FROM x;",
        "BEGIN; CREATE x:6 SET u = 6; THROW 'stop'; COMMIT; SELECT * FROM x;"},
       {{"SELECT * FROM x; SELECT id FROM x WHERE u = 1;",
         "[]\n[]\n"}}},
      {"events and views fed by one-record writes, one of them failing",
       {"DEFINE TABLE e SCHEMALESS; DEFINE TABLE log SCHEMALESS;"
        "DEFINE EVENT ev ON e WHEN $event = 'CREATE' THEN { CREATE type::thing('log', $after.v) SET of = $after.id, v = $after.v };"
        "DEFINE EVENT bad ON e WHEN $after.v = 13 THEN { THROW 'unlucky' };"
        "DEFINE TABLE ev_sum AS SELECT count() AS n, math::sum(v) AS s FROM e GROUP ALL;",
        "CREATE e:1 SET v = 1; CREATE e:2 SET v = 13; CREATE e:3 SET v = 3 RETURN AFTER; UPDATE e:3 SET v = 13;"
        " UPDATE e:1 SET v = 2 RETURN BEFORE;",
        "SELECT v, of FROM log ORDER BY v; SELECT * FROM ev_sum; SELECT * FROM e;",
        "DELETE e:1; UPSERT e:4 SET v = 4 RETURN NONE; SELECT * FROM ev_sum;"},
       {{"SELECT * FROM e; SELECT v, of FROM log ORDER BY v; SELECT * FROM ev_sum;",
         "[{ id: e:3, v: 3 }, { id: e:4, v: 4 }]\n[{ of: e:1, v: 1 }, { of: e:3, v: 3 }, "
         "{ of: e:4, v: 4 }]\n[{ id: ev_sum:[], n: 2, s: 7 }]\n"}}},
  };
  return all;
}

// Field reads of records (guards in the store's way: a head, a position, a
// counter) in write transactions, then writes, reads, deletes and removals
// of the same records in the same transaction; records too large to be
// kept, records that are not plain, failures that roll the transaction
// back, and reads outside a transaction.
const std::vector<Script>& guard_read_scripts() {
  // A record remembered by a read must follow the writes after it. In the first script the second
  // IF on cnt:v has to see the 1 just written to reach 2. In the second, c:1 goes 1, 10, deleted,
  // 3, 4, then 104 through the duplicate-key update; the three later transactions fail or are
  // cancelled, so 104 stays. In the fourth, $x and $y both read 3 from big:1, which therefore ends
  // at 6.
  static const std::vector<Script> all = {
      {"a store append: guards on a head, a position and counters, then their writes",
       {"CREATE meta:j SET position = 5; CREATE cnt:u SET count = 2; CREATE meta:c SET relations = 1;",
        "BEGIN; IF (h:1.sequence ?? 0) != 0 { THROW 'head'; }; IF meta:j.position != 5 { THROW 'position'; };"
        " CREATE j:6 CONTENT { p: 6 } RETURN NONE;"
        " IF cnt:u.count != NONE { UPDATE cnt:u SET count = (count ?? 0) + 1 RETURN NONE }"
        " ELSE { UPSERT cnt:u SET count = (count ?? 0) + 1 RETURN NONE };"
        " UPSERT h:1 CONTENT { sequence: 1 } RETURN NONE; UPDATE meta:j SET position = 6 RETURN NONE;"
        " IF meta:c.relations != NONE { UPDATE meta:c SET relations = (relations ?? 0) + 1 RETURN NONE }"
        " ELSE { UPSERT meta:c SET relations = (relations ?? 0) + 1 RETURN NONE }; COMMIT;",
        "BEGIN; IF (h:1.sequence ?? 0) != 0 { THROW 'head'; }; UPDATE meta:j SET position = 7; COMMIT;",
        "BEGIN; IF cnt:v.count != NONE { UPDATE cnt:v SET count += 1 } ELSE { UPSERT cnt:v SET count = 1 };"
        " IF cnt:v.count != NONE { UPDATE cnt:v SET count += 1 } ELSE { UPSERT cnt:v SET count = 1 }; COMMIT;",
        "SELECT * FROM meta; SELECT * FROM cnt; SELECT * FROM h; SELECT * FROM j;"},
       {{"SELECT * FROM meta; SELECT * FROM cnt; SELECT * FROM h; SELECT * FROM j;",
         "[{ id: meta:c, relations: 2 }, { id: meta:j, position: 6 }]\n[{ count: 3, id: cnt:u }, "
         "{ count: 2, id: cnt:v }]\n[{ id: h:1, sequence: 1 }]\n[{ id: j:6, p: 6 }]\n"}}},
      {"a read record changed, deleted, made again and read again in one transaction",
       {"CREATE c:1 SET n = 1, tags = ['a'], at = { x: 1 };",
        "BEGIN; LET $a = c:1.n; UPDATE c:1 SET n = 10; LET $b = c:1.n; UPDATE c:1 MERGE { at: { y: 2 } };"
        " LET $c = c:1.at; DELETE c:1; LET $d = c:1.n; LET $e = (SELECT * FROM c:1); CREATE c:1 SET n = 3;"
        " LET $f = c:1.n; UPSERT c:1 SET n += 1; RETURN [$a, $b, $c, $d, $e, $f, c:1.n, c:1.*]; COMMIT;",
        "BEGIN; LET $g = c:1.n; INSERT INTO c { id: 1, n: 99 } ON DUPLICATE KEY UPDATE n += 100;"
        " LET $h = c:1.n; INSERT INTO c { id: 2, n: 5 }; RETURN [$g, $h, c:2.n]; COMMIT;",
        "BEGIN; IF c:1.n > 0 { UPDATE c:1 SET n += 1 }; CREATE c:1 SET n = 0; COMMIT;",
        "BEGIN; IF c:1.n > 0 { UPDATE c:1 SET n += 1 }; THROW 'stop'; COMMIT;",
        "BEGIN; LET $i = c:1.n; UPDATE c:1 SET n = 'x'; CANCEL; RETURN c:1.n;",
        "SELECT * FROM c;"},
       {{"SELECT * FROM c;",
         "[{ id: c:1, n: 104 }, { id: c:2, n: 5 }]\n"}}},
      {"a read record behind a relation, an event, a view and a removed table",
       {"DEFINE TABLE t SCHEMALESS; DEFINE TABLE log SCHEMALESS;"
        " DEFINE EVENT ev ON t THEN { UPSERT log:1 SET n = (n ?? 0) + 1, seen = log:1.n };"
        " DEFINE TABLE tv AS SELECT count() AS k FROM t GROUP ALL;"
        " CREATE a:1, b:1; CREATE log:1 SET n = 0; CREATE r:9 SET w = 1;",
        "BEGIN; IF log:1.n = 0 { CREATE t:1 SET v = 1 }; UPDATE log:1 SET m = log:1.n; LET $k = tv:[].k;"
        " COMMIT; SELECT * FROM log; SELECT * FROM tv;",
        "BEGIN; IF r:9.w = 1 { RELATE a:1->r:9->b:1 SET w = 2 }; COMMIT;",
        "BEGIN; IF (r:8.w ?? 0) = 0 { RELATE a:1->r:8->b:1 SET w = 3 }; LET $w = r:8.w; UPDATE r:8 SET w += $w;"
        " COMMIT; SELECT * FROM r;",
        "BEGIN; IF log:1.n > 0 { REMOVE TABLE log }; UPSERT log:1 SET n = 50; LET $n = log:1.n; COMMIT;"
        " SELECT * FROM log;"},
       {{"SELECT * FROM log; SELECT * FROM r; SELECT * FROM t; SELECT * FROM tv;",
         "[{ id: log:1, n: 50 }]\n[{ id: r:8, in: a:1, out: b:1, w: 6 }, { id: r:9, w: 1 }]\n"
         "[{ id: t:1, v: 1 }]\n[{ id: tv:[], k: 1 }]\n"}}},
      {"records too large to keep, not plain, or read with a version or outside a transaction",
       {"CREATE big:1 SET t = string::repeat('x', 600), n = 1; CREATE edge:1 SET n = 1, s = 'y';"
        " CREATE fut:1 SET n = 1, v = <future> { 1 + 1 }; CREATE nest:1 SET n = 1, d = { a: { b: { c: [1, [2]] } } };",
        "BEGIN; IF big:1.n = 1 { UPDATE big:1 SET n = 2 }; IF big:1.n = 2 { UPDATE big:1 SET n = 3 }; COMMIT;",
        "BEGIN; IF fut:1.n = 1 { UPDATE fut:1 SET n = fut:1.v }; IF nest:1.n = 1 { UPDATE nest:1 SET d.a.b.c = 4 };"
        " COMMIT;",
        "IF edge:1.n = 1 { UPDATE edge:1 SET n = 2 }; RETURN edge:1.n; UPDATE edge:1 SET s = 'z';",
        "LET $x = big:1.n; UPDATE big:1 SET t = 'short'; LET $y = big:1.n; UPDATE big:1 SET n = $x + $y;",
        "SELECT n, d FROM big, edge, fut, nest;"},
       {{"SELECT * FROM big, edge, nest; SELECT n FROM fut;",
         "[{ id: big:1, n: 6, t: 'short' }, { id: edge:1, n: 2, s: 'z' }, "
         "{ d: { a: { b: { c: 4 } } }, id: nest:1, n: 1 }]\n[{ n: 2 }]\n"}}},
  };
  return all;
}

// Runs the same work with one shortcut on and then off and requires equal text from both runs. The
// test parameter is the front part of a datastore address and picks the backend, so each test runs
// once for each backend. The way to switch is wrapped in a Way, which open_with applies.
class WriteShortCuts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { exe::install_seams(); }
  // A process switch, set before each datastore opens, or a group of the
  // datastore's shortcuts, left out of the set of each one opened while off.
  struct Way {
    // Not explicit on purpose, like the one below, so that a test can pass a switch function or a
    // shortcut group directly where a Way is expected.
    Way(Switch s) : set(s) {}  // NOLINT: either form names the way
    Way(dbs::Shortcut g) : group(g) {}  // NOLINT
    // One constructor fills this and the other fills `group`. The field left at null or empty
    // tells open_with to skip that kind of switching.
    Switch set = nullptr;
    std::optional<dbs::Shortcut> group;
  };

  // A datastore of its own at `dir` with `way` on or off.
  auto open_with(const Way& way, bool on, const std::string& dir) {
    // Comes before the open, since a process switch is to be in place when the datastore starts.
    // It is shared by the whole process and keeps its last value, so a run with it on and a run
    // with it off may not overlap.
    if (way.set) way.set(on);
    auto ds = kvs::KvDatastore::open(GetParam() + (dir_ / dir).string());
    // Skipped when the open failed, as there is nothing to set. For a group the off run gets base_
    // without that group, and the on run gets base_ whole. For a process switch both runs get
    // base_, so the switch is the one thing that differs.
    if (ds) ds->set_shortcuts_for_tests(on || !way.group ? base_ : base_.without(*way.group));
    return ds;
  }

  // Every script answers alike with the switch on and off (and, with
  // `bytes`, leaves the same stored keys and values after each text).
  void expect_same(const std::vector<Script>& scripts, const Way& set, const std::string& tag, bool bytes = false) {
    // Counts the scripts to give each a directory. Together with the prefix and the tag this makes
    // names such as fastmemo0 and plainmemo0, so no run opens another run's data. Calls within one
    // test need different tags, because they share dir_.
    int i = 0;
    for (const Script& script : scripts) {
      const std::string n = tag + std::to_string(i++);
      // The fast run is finished, and its datastore shut down, before the plain one starts. With
      // one_thread_ each of the two gets a new thread, so what a thread keeps passes between the
      // texts of one script but not from the fast run into the plain one.
      const std::string fast = in_turn([&] { return run_script(script, set, true, "fast" + n, bytes); });
      const std::string plain = in_turn([&] { return run_script(script, set, false, "plain" + n, bytes); });
      EXPECT_EQ(fast, plain) << script.name;
      // Needed besides the comparison: if both datastores failed to open with the same message,
      // the two texts would be equal although nothing had been tested.
      EXPECT_EQ(fast.find("open: "), std::string::npos) << fast;
    }
  }

  // As the other tests run, or with `one_thread_` all on one thread.
  std::string in_turn(const std::function<std::string()>& work) const {
    // The caller waits in both cases, so the work may use the fixture's members and the caller's
    // locals by reference.
    return one_thread_ ? on_one_thread(work) : work();
  }

  // Every text of the script on a datastore of its own, one block of
  // answers per text.
  std::string run_script(const Script& script, const Way& set, bool on, const std::string& dir, bool bytes) {
    // Opened here and shut down at the end, so each run begins with an empty store and no caches
    // filled by another script.
    auto ds = open_with(set, on, dir);
    if (!ds) return "open: " + ds.error().message();
    std::string out;
    for (const char* text : script.texts) {
      // The answers of one text end with a "--" line, which shows in a failure where one query
      // stops and the next begins.
      out += qlr::test::statement_results_text(*ds, text, owner_) + "--\n";
      // Taken after each text and not only at the end, so a wrong pair that a later text would
      // overwrite or delete is still seen, and the first differing block names the text that made
      // it.
      if (bytes) out += stored_pairs(*ds) + "==\n";
    }
    // Runs in the fast run and in the plain run, each against the fixed answers. The results stay
    // out of `out`, so a failing check is reported once here and not a second time as a difference
    // between the runs.
    for (const Check& c : script.checks)
      EXPECT_EQ(qlr::test::statement_results_text(*ds, c.query, owner_), c.answers)
          << script.name << (on ? " (on): " : " (off): ") << c.query;
    (void)ds->shutdown();
    return out;
  }

  // Two datastores open on one thread with the same names and other
  // definitions, written in turn, one changing its definitions on the way.
  void expect_datastores_apart(const Way& set, const std::string& tag) {
    // First alike on both, so that both caches stand at the same epoch.
    const std::vector<std::pair<int, const char*>> steps = {
        {0, "DEFINE FIELD s ON sym VALUE 'zero';"},
        {1, "DEFINE FIELD s ON sym VALUE 'one';"},
        {0, "CREATE sym:1;"},
        {1, "CREATE sym:1;"},
        {0, "CREATE sym:2;"},
        {1, "CREATE sym:2;"},
        {0, "DEFINE TABLE t SCHEMALESS; DEFINE INDEX t_u ON t FIELDS u UNIQUE;"},
        {1, "DEFINE TABLE t SCHEMAFULL; DEFINE FIELD u ON t TYPE string VALUE 'b-' + $value; DEFINE INDEX t_v ON t "
            "FIELDS u;"},
        {0, "CREATE t:1 SET u = 'x';"},
        {1, "CREATE t:1 SET u = 'x';"},
        {0, "CREATE t:2 SET u = 'x';"},
        {1, "CREATE t:2 SET u = 'x';"},
        {1, "REMOVE INDEX t_v ON t; DEFINE EVENT e ON t THEN { UPSERT log:1 SET n = (n ?? 0) + 1, last = $after.id };"},
        {0, "CREATE t:3 SET u = 'y';"},
        {1, "CREATE t:3 SET u = 'y';"},
        {0, "REMOVE TABLE t;"},
        {0, "CREATE t:4 SET u = 'y';"},
        {1, "CREATE t:4 SET u = 'y'; SELECT * FROM log;"},
        {0, "SELECT * FROM t;"},
        {1, "SELECT * FROM t;"},
    };
    // Opens both datastores and runs the steps in the listed order. Each step's number is an index
    // into `stores`.
    auto run = [&](bool on, const std::string& dir) {
      std::vector<kvs::KvDatastore> stores;
      std::string out;
      for (int i = 0; i < 2; ++i) {
        auto ds = open_with(set, on, dir + std::to_string(i));
        if (!ds) return "open: " + ds.error().message();
        // The datastore is moved in, so the vector owns it; pushing in loop order makes position 0
        // and 1 match the step numbers.
        stores.push_back(std::move(*ds));
      }
      // The stored pairs come from the datastore just written, so a definition taken from the
      // other one shows at the step where it was used, for instance as an index entry for an index
      // this store does not have.
      for (const auto& [at, text] : steps)
        out += qlr::test::statement_results_text(stores[at], text, owner_) + stored_pairs(stores[at]) + "--\n";
      for (auto& ds : stores) (void)ds.shutdown();
      return out;
    };
    // One thread serves both datastores of a run, so whatever it keeps from the first is at hand
    // when it writes to the second. The plain run gets a new thread and new directories.
    const std::string kept = on_one_thread([&] { return run(true, tag + "-apart-on"); });
    const std::string plain = on_one_thread([&] { return run(false, tag + "-apart-off"); });
    EXPECT_EQ(kept, plain);
    // These three look at the plain run, which proves that the steps have the effects meant; the
    // equality above carries them over to the fast run. This one is store 0 refusing t:2, whose u
    // = 'x' is already in its unique index.
    EXPECT_NE(plain.find("already contains 'x'"), std::string::npos) << plain;
    // Store 1 puts 'b-' before the value, so 'x' becomes 'b-x'. Without the prefix, the field
    // definition would not have been applied there.
    EXPECT_NE(plain.find("u: 'b-x'"), std::string::npos) << plain;
    // sym:2 is written in store 0 immediately before store 1, with the same table and field name,
    // so a definition carried across would give 'zero' here.
    EXPECT_NE(plain.find("{ id: sym:2, s: 'one' }"), std::string::npos) << plain;
  }

  using Text = std::function<std::string(const char*)>;

  // `query` run with `vars` bound: one line for each statement's answer.
  std::string bound_answers(kvs::KvDatastore& ds, const std::string& query,
                            const std::map<std::string, sql::Value>& vars) const {
    // The values in `vars` are bound through the API and reach the query as they are. A LET would
    // compute its value first, which is why the tests with blocks come this way.
    auto r = exe::execute(ds, query, owner_, vars);
    // The query as a whole failed, so there are no statement answers and this single line stands
    // for all of them.
    if (!r) return "ERR " + r.error().message() + "\n";
    std::string o;
    // A failed statement gives an ERR line and the loop goes on, so the answers of the statements
    // behind it are compared too.
    for (const auto& x : *r) o += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return o;
  }

  // `work` over a datastore of its own with the switch on, then off; each
  // text given to it runs as one query and answers with its block.
  std::pair<std::string, std::string> on_and_off(const Way& set, const std::string& dir,
                                                 const std::function<std::string(kvs::KvDatastore&, const Text&)>& work) {
    // The work receives the datastore itself as well as `text`, because some tests bind values or
    // read the stored pairs, which `text` cannot do.
    auto run = [&](bool on, const std::string& sub) -> std::string {
      auto ds = open_with(set, on, sub);
      if (!ds) return "open: " + ds.error().message();
      // Holds the open datastore by reference, so it may be used only while `work` runs, before
      // the shutdown below.
      const Text text = [&](const char* q) { return qlr::test::statement_results_text(*ds, q, owner_) + "--\n"; };
      std::string out = work(*ds, text);
      (void)ds->shutdown();
      return out;
    };
    // The on run is complete, shutdown included, before the off run opens its own directory.
    // Callers get the pair in that order: on first, off second.
    std::string kept = run(true, dir + "-on");
    return {std::move(kept), run(false, dir + "-off")};
  }

  // One thread writes, filling its recent hits; another changes a field's
  // VALUE in between; the first thread's next write must use the new one.
  void expect_other_threads_definitions_seen(const Way& set, const std::string& tag) {
    // Three writes of the same field are enough: the first two fill what the thread keeps and the
    // third shows whether it was still trusted after the change.
    const auto [kept, plain] = on_and_off(set, tag + "-threads", [&](kvs::KvDatastore&, const Text& text) {
      // The outer thread has to stay the same for both of its texts; on two threads the second
      // would start with nothing kept and the test would show nothing.
      return on_one_thread([&] {
        std::string o = text("DEFINE FIELD v ON n VALUE 'old'; CREATE n:1; CREATE n:2;");
        // A second thread inside the first. on_one_thread waits for its end, so the new definition
        // is committed before the outer thread goes on, and the order of events is fixed without
        // any sleep.
        o += on_one_thread([&] { return text("DEFINE FIELD OVERWRITE v ON n VALUE 'new';"); });
        // The select reads n:3 alone, so n:1 and n:2 with their 'old' do not appear in the answer.
        return o + text("CREATE n:3; SELECT * FROM n:3;");
      });
    });
    EXPECT_EQ(kept, plain);
    // Looks at the fast run, the one that could still hold the older definition. 'new' can come
    // only from n:3, as no other answer prints a record written after the change.
    EXPECT_NE(kept.find("v: 'new'"), std::string::npos) << kept;
  }

  // A transaction begins, another thread changes a field's VALUE, then the
  // first transaction writes the table, reading its older catalog: what it
  // read must not answer the thread's later transactions. Table x exists
  // first, so writing it changes no definition.
  void expect_older_snapshot_not_kept(const Way& set, const std::string& tag) {
    // Three transactions matter in order: the import's, opened first; the other thread's
    // definition, committed while that one is open; and the final create, which begins after both.
    const auto [kept, plain] = on_and_off(set, tag + "-snapshot", [&](kvs::KvDatastore& ds, const Text& text) {
      // Runs before the observed thread exists, so nothing it looked up can be among what that
      // thread keeps.
      std::string out = text("DEFINE FIELD v ON n VALUE 'old'; CREATE n:1; CREATE x:0;");
      return out + on_one_thread([&] {
        std::string o;
        // Counts the blocks handed out. It lives outside the lambda because the import calls the
        // lambda again for each block.
        int block = 0;
        // The import asks for its next block only once it has run what it
        // holds and the rest falls short of its read size.
        auto source = [&]() -> std::optional<EngineResult<std::string>> {
          switch (block++) {
            // BEGIN and the write to x:1 have to be executed before the next block is asked for,
            // so that the transaction is open when the definition changes. The 8192 blanks
            // lengthen the block without adding a statement.
            case 0: return EngineResult<std::string>("BEGIN; CREATE x:1;" + std::string(8192, ' '));
            case 1:
              // Called in the middle of the import: the transaction from the first block is still
              // open while the other thread defines and commits the new VALUE. Its answers go into
              // `o`, so they are compared as well.
              o += on_one_thread([&] { return text("DEFINE FIELD OVERWRITE v ON n VALUE 'new';"); });
              // Still inside the older transaction. This is its first look at table n, so it loads
              // the old definitions after the newer ones have been committed.
              return EngineResult<std::string>("CREATE n:2; COMMIT;");
            // No value tells the import that the input has ended.
            default: return std::nullopt;
          }
        };
        auto r = exe::execute_import(ds, owner_, std::nullopt, source);
        if (!r) return o + "ERR " + r.error().message() + "\n";
        for (const auto& x : *r) o += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
        // A new transaction on the same thread. If the thread had kept what the older one loaded,
        // n:3 would be given 'old'.
        return o + "--\n" + text("CREATE n:3; SELECT * FROM n:3;");
      });
    });
    EXPECT_EQ(kept, plain);
    // The older transaction writes with the catalog it began with. If n:2 had 'new' here, the
    // definition would have been changed too early and the test would not reach its case.
    EXPECT_NE(plain.find("{ id: n:2, v: 'old' }"), std::string::npos) << plain;
    EXPECT_NE(plain.find("{ id: n:3, v: 'new' }"), std::string::npos) << plain;
    // No statement may fail. A refused commit in the import would take n:2 with it in both runs,
    // and equal failures would pass the comparison.
    EXPECT_EQ(plain.find("ERR"), std::string::npos) << plain;
  }

  // Set by a test before it calls expect_same. The framework builds a new fixture object for each
  // test, so the value falls back to false by itself.
  bool one_thread_ = false;
  // The shortcut set every datastore opens with, less the group of a way off.
  dbs::Shortcuts base_ = dbs::Shortcuts::all_on();
  // Belongs to the fixture object, so two tests may use the same tag without meeting each other's
  // files.
  qlr::test::TempDir dir_;
  // Constant and handed to each query anew, so a `USE` inside one text does not reach the next: a
  // later text or check starts in test/test again.
  const dbs::Session owner_ = dbs::Session::owner().with_ns("test").with_db("test");
};

// Compares answers only and lets each run work on the test's own thread. The same scripts run
// again below with the stored pairs compared and on a thread of their own.
TEST_P(WriteShortCuts, KeptDefinitionsAnswerAsLookupsInTheCatalog) {
  expect_same(memo_scripts(), dbs::Shortcut::Caches, "memo");
}

// The last argument also compares the stored pairs, so an id or relation end that is written
// differently but prints alike would be found.
TEST_P(WriteShortCuts, DataValuesKeptAnswerAsComputedAgain) {
  expect_same(id_and_data_scripts(), dbs::Shortcut::Evaluation, "data", true);
}

// A parameter bound to a value that writes when computed (here a block) is
// computed by each step that reads it, as without the switch.
TEST_P(WriteShortCuts, DataValuesThatWriteAreComputedByEachStep) {
  // Each computation adds 1 to c:n and returns the new count as `w`. A reused result would
  // therefore leave a lower count and also store another `w` in the record.
  auto block = syn::block("{ UPSERT c:n SET k = (k ?? 0) + 1; RETURN { w: (SELECT VALUE k FROM ONLY c:n) } }");
  // Stops the test here on a parse error, because the lines below dereference the block.
  ASSERT_TRUE(block) << block.error().message();
  const auto [kept, plain] = on_and_off(dbs::Shortcut::Evaluation, "data-block", [&](kvs::KvDatastore& ds, const Text& text) {
    std::string o;
    for (const char* q : {"CREATE p:1 CONTENT $b;", "RELATE a:1->r:1->b:1 CONTENT $b;", "UPDATE p:1 MERGE $b;",
                          "UPSERT p:2 REPLACE $b;"}) {
      // The block goes in uncomputed, so it is up to the write's steps to compute it, and each
      // time they do leaves a trace in c:n.
      o += bound_answers(ds, q, {{"b", sql::Value(*block)}});
    }
    // The plain answers are added last, so that the expected count can be searched for as readable
    // text and not in the hex lines.
    return o + stored_pairs(ds) + text("SELECT * FROM p; SELECT * FROM r; SELECT * FROM c;");
  });
  EXPECT_EQ(kept, plain);
  // Four writes leave a count of 10, so the block is computed more than once in at least some of
  // them. The number is pinned for the plain run, and the equality above demands the same of the
  // fast one.
  EXPECT_NE(plain.find("{ id: c:n, k: 10 }"), std::string::npos) << plain;
}

TEST_P(WriteShortCuts, OneRecordWritesUnderTheCallersContextAnswerAsUnderTheirOwn) {
  // The two calls use different tags because both number their scripts from 0 in the same
  // temporary directory.
  expect_same(single_record_scripts(), dbs::Shortcut::ReusedReads, "one", true);
  expect_same(id_and_data_scripts(), dbs::Shortcut::ReusedReads, "one-data", true);
}

TEST_P(WriteShortCuts, RecentDefinitionHitsAnswerAsTheCache) {
  // Without this the texts would run on the test's own thread with its usual stack. The helper's
  // big stack makes queries run inline, which keeps a script's lookups on the one thread.
  one_thread_ = true;
  expect_same(memo_scripts(), dbs::Shortcut::Caches, "recent", true);
  expect_same(indexed_write_scripts(), dbs::Shortcut::Caches, "recent-ix", true);
  expect_same(wide_lookup_scripts(), dbs::Shortcut::Caches, "recent-wide", true);
}

TEST_P(WriteShortCuts, RecentDefinitionHitsKeepDatastoresApart) {
  // The steps end in a comparison of stored pairs too, so an entry written under the other
  // datastore's index would be found even if the answers agreed.
  expect_datastores_apart(dbs::Shortcut::Caches, "recent");
}

TEST_P(WriteShortCuts, RecentDefinitionHitsSeeAnotherThreadsDefinitions) {
  expect_other_threads_definitions_seen(dbs::Shortcut::Caches, "recent");
}

// What a thread keeps of its last table carries over from query to query
// and datastore to datastore, so all of it runs on one thread.
TEST_P(WriteShortCuts, TableDefinitionsKeptAcrossDocumentsAnswerAsLookups) {
  // Set before the first expect_same, which reads it for each run. Each script's run then has one
  // thread for all its texts, and the turns between tables happen within it.
  one_thread_ = true;
  expect_same(table_turn_scripts(), dbs::Shortcut::Caches, "table-turn", true);
  expect_same(memo_scripts(), dbs::Shortcut::Caches, "table-memo", true);
  expect_same(indexed_write_scripts(), dbs::Shortcut::Caches, "table-ix", true);
}

TEST_P(WriteShortCuts, TableDefinitionsKeptAcrossDocumentsKeepDatastoresApart) {
  expect_datastores_apart(dbs::Shortcut::Caches, "table");
}

TEST_P(WriteShortCuts, TableDefinitionsKeptAcrossDocumentsSeeAnotherThreadsDefinitions) {
  expect_other_threads_definitions_seen(dbs::Shortcut::Caches, "table");
}

TEST_P(WriteShortCuts, TableDefinitionsKeptAcrossDocumentsIgnoreAnOlderSnapshot) {
  // The import in the helper is what makes the order certain: it lets the test act between two
  // statements of one open transaction.
  expect_older_snapshot_not_kept(dbs::Shortcut::Caches, "table");
}

// Plain data `n` objects deep, around the computation's depth limit.
sql::Value nested_plain(int n) {
  // The innermost value is the number 1, so n = 0 gives 1 itself, n = 1 gives { v: 1 } and n = 2
  // gives { v: { v: 1 } }.
  sql::Value v(1);
  for (int i = 0; i < n; ++i) {
    sql::Object obj;
    // Moves the inner value into the new object, so building n levels copies nothing. The
    // moved-from v is given its new value on the next line before it is read again.
    obj.insert("v", std::move(v));
    v = sql::Value(std::move(obj));
  }
  return v;
}

// Bound objects nested from well inside to past what a computation may
// descend: deep ones are computed (and refused) as before.
TEST_P(WriteShortCuts, PlainDataCopiedAnswersAsComputed) {
  expect_same(id_and_data_scripts(), dbs::Shortcut::Evaluation, "copies", true);
  const auto [kept, plain] = on_and_off(dbs::Shortcut::Evaluation, "copies-deep", [&](kvs::KvDatastore& ds, const Text& text) {
    std::string o;
    // 1 and 60 are well inside the limit. From 100 on the depths lie close together, because the
    // exact depth at which a statement is refused depends on how far down its step already is when
    // it starts on the value.
    for (const int n : {1, 60, 100, 101, 102, 103, 104, 105, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120,
                         121, 122, 123, 124, 125, 126, 127, 128, 129, 130}) {
      const sql::Value v = nested_plain(n);
      const std::string k = std::to_string(n);
      // Five ways for the same value to enter a write: create, merge, relation, replace, and as a
      // field of a literal, where it sits one level deeper. The x and l in the last two ids keep
      // these records apart from p:n, so a refusal of one statement does not hide that of another.
      const std::string q = "CREATE p:" + k + " CONTENT $d RETURN id; UPSERT p:" + k + " MERGE $d RETURN id;"
                            "RELATE a:1->r:" + k + "->b:1 CONTENT $d RETURN id; UPSERT p:x" + k + " REPLACE $d RETURN id;"
                            "UPSERT p:l" + k + " CONTENT { a: 1, d: $d } RETURN id;";
      // All five statements share one query, and one refused for its depth gives an ERR line while
      // the others still answer.
      o += bound_answers(ds, q, {{"d", v}});
    }
    // Lists ids only. The records can be a hundred levels deep, and their full content is already
    // compared through the stored pairs.
    return o + stored_pairs(ds) + text("SELECT VALUE id FROM p; SELECT VALUE id FROM r;");
  });
  EXPECT_EQ(kept, plain);
  // A depth of 100 must still be accepted for a relation, so the fast and plain runs cannot agree
  // merely by refusing all the deep values.
  EXPECT_NE(plain.find("[{ id: r:100 }]"), std::string::npos) << plain;
  // The other side of the limit: at least one depth in the list must be refused, otherwise the
  // test would not have reached the limit at all.
  EXPECT_NE(plain.find("ERR Reached excessive computation depth"), std::string::npos) << plain;
}

// Also with a value bound through the API that writes when computed (a
// block): a literal holding it is computed by each step as before.
TEST_P(WriteShortCuts, PlainObjectLiteralsKeptAnswerAsComputed) {
  // Three script sets, since literals occur as the data of a write, inside events and field
  // values, and in writes that change nothing.
  expect_same(id_and_data_scripts(), dbs::Shortcut::Evaluation, "literals", true);
  expect_same(memo_scripts(), dbs::Shortcut::Evaluation, "literals-memo", true);
  expect_same(unchanged_write_scripts(), dbs::Shortcut::Evaluation, "literals-unchanged", true);
  // Returns the bare count, not an object as in the test above, because here it becomes one field
  // inside an object literal.
  auto block = syn::block("{ UPSERT c:n SET k = (k ?? 0) + 1; RETURN (SELECT VALUE k FROM ONLY c:n) }");
  ASSERT_TRUE(block) << block.error().message();
  const auto [kept, plain] = on_and_off(dbs::Shortcut::Evaluation, "literal-block", [&](kvs::KvDatastore& ds, const Text& text) {
    std::string o;
    // Literals with the block, with the plain number beside it, and in the last query with the
    // number alone, so literals that may be kept and ones that may not are written in turn.
    for (const char* q : {"CREATE p:1 CONTENT { w: $b, n: $n };", "RELATE a:1->r:1->b:1 CONTENT { w: $b };",
                          "UPDATE p:1 MERGE { v: $b, n: $n };", "UPSERT p:2 REPLACE { n: $n, w: $b };",
                          "UPSERT p:3 CONTENT { n: $n };"}) {
      // Both names are bound for all the queries, also where a query uses just one of them.
      o += bound_answers(ds, q, {{"b", sql::Value(*block)}, {"n", sql::Value(7)}});
    }
    // Covers depths 96 to 130 without a gap. The literal adds a level around the value, so the
    // point of refusal may lie lower than for a value that is the data itself.
    for (int n = 96; n <= 130; ++n) {
      const std::string q = "UPSERT p:l" + std::to_string(n) + " CONTENT { a: 1, d: $d } RETURN id;";
      o += bound_answers(ds, q, {{"d", nested_plain(n)}});
    }
    return o + stored_pairs(ds) + text("SELECT * FROM p; SELECT * FROM r; SELECT * FROM c;");
  });
  EXPECT_EQ(kept, plain);
  // Shows only that the block ran and wrote its counter. How often it ran is left to the
  // comparison of the two runs, which includes the value of `k`.
  EXPECT_NE(plain.find("{ id: c:n, k: "), std::string::npos) << plain;
}

TEST_P(WriteShortCuts, ChangeSettledOnceAnswersAsComparedByEachStep) {
  // The first set has writes that change nothing next to ones that do. The other two add
  // definitions that change during a write and data that touches the ids, where the record's final
  // value is settled late.
  expect_same(unchanged_write_scripts(), dbs::Shortcut::ReusedReads, "settled", true);
  expect_same(memo_scripts(), dbs::Shortcut::ReusedReads, "settled-memo", true);
  expect_same(id_and_data_scripts(), dbs::Shortcut::ReusedReads, "settled-data", true);
}

// A field read in a write keeps its small plain record in the transaction's
// record cache; the writes and reads after it answer and store as when
// they read the record again.
TEST_P(WriteShortCuts, FieldReadsKeepingTheirRecordAnswerAsReadAgain) {
  // The scripts read a field first and then write the same record in one transaction, so a kept
  // record that was not renewed by the write would give an old value to the next read.
  expect_same(guard_read_scripts(), dbs::Shortcut::ReusedReads, "guards", true);
  expect_same(single_record_scripts(), dbs::Shortcut::ReusedReads, "guards-one", true);
}

// Runs all the tests above on both backends. The second argument turns the address into a test
// name, because names may hold only letters, digits and underscores and the addresses contain
// "://".
INSTANTIATE_TEST_SUITE_P(Backends, WriteShortCuts, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "RocksDB" : "VeldrinKV"; });

}  // namespace
}  // namespace qlr::engine::doc
