/*
 * Builds trees by hand and checks what the writer makes of them, including trees the parser would
 * refuse. The limits are tested by running the writer and the measuring pass on the same tree,
 * which must agree on success and on length. Further tests fix the exact output layout and check
 * the table's key index: its balance, its lookups and its refusal of duplicates.
 */
#include "formats/Toml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A table with one entry, `depth` tables below the root.
cabir::TomlTable nested (size_t depth, bool inlineTables = false)
{
    // Works from the inside out: the innermost table holds the value, and each round wraps the
    // result in a new one. The inline flag is set just before wrapping, so the root itself is
    // never inline.
    cabir::TomlTable t;
    t.insert ("v", cabir::TomlValue (int64_t (1)));
    for (size_t i = 0; i < depth; ++i)
    {
        t.isInline = inlineTables;
        cabir::TomlTable outer;
        outer.insert ("t", cabir::TomlValue (std::move (t)));
        t = std::move (outer);
    }
    return t;
}

// Returns the writer's verdict, after checking that the measuring pass reaches the same one.
// Lengths are compared only on success.
bool writes (const cabir::TomlTable& root)
{
    cabir::TomlWriter w;
    w.writeTable (root, "", 0);
    cabir::TomlMeasure m;
    EXPECT_EQ (m.measureTable (root), ! w.failed);
    if (! w.failed)
    {
        EXPECT_EQ (m.length, w.out.size());
    }
    return ! w.failed;
}
} // namespace

TEST (TomlWriter, DepthItemAndSizeLimits)
{
    EXPECT_TRUE (writes (nested (15)));
    EXPECT_FALSE (writes (nested (16)));

    // Inline tables obey the same depth.
    EXPECT_TRUE (writes (nested (15, true)));
    EXPECT_FALSE (writes (nested (16, true)));

    cabir::TomlTable items;
    // Exactly 65536 items are still written, so the root table does not count as one.
    for (int i = 0; i < 65536; ++i)
        items.insert (std::string ("k").append (std::to_string (i)), cabir::TomlValue (true));
    EXPECT_TRUE (writes (items));
    items.insert ("one-more", cabir::TomlValue (true));
    EXPECT_FALSE (writes (items));

    cabir::TomlTable big;
    // Each string is within its own limit, but 17 * 65536 = 1114112 bytes exceed 1 MiB in total.
    for (int i = 0; i < 17; ++i)
        big.insert (std::string ("s").append (std::to_string (i)), cabir::TomlValue (std::string (65536, 'x')));
    EXPECT_FALSE (writes (big));

    cabir::TomlTable bad;
    bad.insert ("a", cabir::TomlValue (std::vector<cabir::TomlValue> {}));
    // The array is filled through the reference inside the table, giving an integer next to a
    // boolean.
    auto& mixed = bad.find ("a")->asArray();
    mixed.emplace_back (int64_t (1));
    mixed.emplace_back (true);
    EXPECT_FALSE (writes (bad));

    // The [[p]] header is written once per element, so an empty list would leave no trace in the
    // text.
    cabir::TomlTable emptyTables;
    emptyTables.insert ("p", cabir::TomlValue (std::vector<cabir::TomlTable> {}));
    EXPECT_FALSE (writes (emptyTables));

    cabir::TomlTable longKey;
    longKey.insert (std::string (257, 'k'), cabir::TomlValue (true));
    EXPECT_FALSE (writes (longKey));
}

TEST (TomlWriter, TablesArraysAndKeys)
{
    cabir::TomlTable root;
    cabir::TomlTable sub;
    sub.insert ("x", cabir::TomlValue (int64_t (-3)));
    cabir::TomlTable inl;
    inl.isInline = true;
    inl.insert ("q", cabir::TomlValue (cabir::TomlDecimal { 5, 3, false }));
    std::vector<cabir::TomlTable> elements;
    elements.push_back (cabir::TomlTable {});
    elements.back().insert ("n", cabir::TomlValue (int64_t (1)));
    std::vector<cabir::TomlValue> array;
    array.emplace_back ("a");
    array.emplace_back ("b");
    root.insert ("sub", cabir::TomlValue (std::move (sub)));
    root.insert ("p", cabir::TomlValue (std::move (elements)));
    root.insert ("a key", cabir::TomlValue (std::move (array)));
    root.insert ("inl", cabir::TomlValue (std::move (inl)));
    root.insert ("", cabir::TomlValue (int64_t (0)));
    cabir::TomlWriter w;
    w.writeTable (root, "", 0);
    ASSERT_FALSE (w.failed);
    // Plain values, arrays and inline tables come first, in insertion order, although sub and p
    // were inserted before them. After a header they would belong to that header's table. Keys
    // with a blank and empty keys need quotes.
    EXPECT_EQ (w.out, "\"a key\" = [\"a\", \"b\"]\n"
                      "inl = { q = 0.005 }\n"
                      "\"\" = 0\n"
                      "\n[sub]\nx = -3\n"
                      "\n[[p]]\nn = 1\n");
}

TEST (TomlTable, IndexStaysBalancedAndRefusesDuplicates)
{
    cabir::TomlTable t;
    std::vector<std::string> keys;
    // 7919 shares no factor with 5000, so the products modulo 5000 hit each number once, in
    // scattered order: 0, 2919, 838 and so on.
    for (int i = 0; i < 5000; ++i)
        keys.push_back (std::string ("key").append (std::to_string ((i * 7919) % 5000)));
    for (const auto& k : keys)
        ASSERT_TRUE (t.insert (k, cabir::TomlValue (k)));
    // root counts from one, hence the subtraction.
    EXPECT_LE (t.index[t.root - 1].height, 18);  // AVL bound for 5000 nodes
    // findIndex gives the place in insertion order, not in sorted order.
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ (t.findIndex (keys[i]), static_cast<long> (i));
    // A prefix of all the stored keys, but not a key itself.
    EXPECT_EQ (t.findIndex ("key"), -1);

    cabir::TomlValue again ("second");
    EXPECT_FALSE (t.insert ("key42", std::move (again)));
    EXPECT_EQ (again.asString(), "second");  // the refused value stays with the caller
    EXPECT_EQ (t.find ("key42")->asString(), "key42");

    // Shorter prefix keys sort first, and insertion order is kept.
    cabir::TomlTable p;
    p.insert ("ab", cabir::TomlValue (true));
    p.insert ("a", cabir::TomlValue (true));
    EXPECT_EQ (p.entries[0].key, "ab");
    EXPECT_EQ (p.findIndex ("a"), 1);
}
