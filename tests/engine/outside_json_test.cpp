#include "engine/outside_json.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string arrays(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

std::string objects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(size_t(depth), '}');
    return text;
}

} // namespace

TEST(OutsideJson, NestingUpToTheLimitParsesAndOnePastItIsRefused)
{
    struct Case {
        const char *what;
        std::string text;
        bool accepted;
    };
    const int limit = engine::kOutsideJsonDepth;
    const Case cases[] = {
        {"scalar", "42", true},
        {"arrays at the limit", arrays(limit), true},
        {"arrays one past", arrays(limit + 1), false},
        {"objects at the limit", objects(limit), true},
        {"objects one past", objects(limit + 1), false},
        {"100,000 arrays", arrays(100000), false},
        {"100,000 openers, cut short", std::string(100000, '['), false},
        {"100,000 objects", objects(100000), false},
        {"brackets inside a string do not count", "[\"" + std::string(100000, '[') + "\"]", true},
        {"an escaped quote keeps the string open", "[\"\\\"" + std::string(500, '{') + "\"]", true},
        {"an escaped backslash closes it", "[\"\\\\\"," + arrays(limit) + "]", false},
        {"unbalanced closers", "]]]]", false},
        {"malformed", "{\"a\":", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::parseOutsideJson(std::string_view(c.text)).has_value(), c.accepted);
        EXPECT_EQ(engine::parseOutsideJsonUnordered(std::string_view(c.text)).has_value(), c.accepted);
        QJsonParseError error{};
        const QJsonDocument doc = engine::parseOutsideJsonDocument(QByteArray::fromStdString(c.text), &error);
        // Qt reads a bare scalar as a document too; the other cases agree with nlohmann.
        if (c.text != "42") {
            EXPECT_EQ(!doc.isNull(), c.accepted) << error.errorString().toStdString();
        }
    }
}

TEST(OutsideJson, ATooDeepDocumentSaysDeepNestingAndKeepsTheOrderOfAGoodOne)
{
    QJsonParseError error{};
    EXPECT_TRUE(engine::parseOutsideJsonDocument(QByteArray::fromStdString(arrays(150000)), &error).isNull());
    EXPECT_EQ(error.error, QJsonParseError::DeepNesting);

    const auto ordered = engine::parseOutsideJson(std::string_view(R"({"z": 1, "a": [2, 3.5]})"));
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->begin().key(), "z");
    EXPECT_TRUE((*ordered)["a"][0].is_number_integer());
    EXPECT_TRUE((*ordered)["a"][1].is_number_float());
}

TEST(OutsideJson, ADocumentOfPartsLeavesOutOnlyThePartsNestedTooDeep)
{
    const std::string deep = arrays(100000);
    struct Case {
        const char *what;
        std::string text;
        const char *kept; // the document that comes out, or null for none
        int dropped;
    };
    const Case cases[] = {
        {"within the limit", R"({"configs":[{"name":"a","value":[[1]]}]})", R"({"configs":[{"name":"a","value":[[1]]}]})", 0},
        {"a deep entry between two", R"({"configs":[{"name":"a","value":1},{"name":"deep","value":)" + deep + R"(},{"name":"b","value":{"c":[2]}}]})",
         R"({"configs":[{"name":"a","value":1},{"name":"b","value":{"c":[2]}}]})", 1},
        {"a deep member of the top level", R"({"other":)" + deep + R"(,"configs":[]})", R"({"other":[],"configs":[]})", 1},
        {"a deep last member", R"({"configs":[],"other":)" + objects(100000) + "}", R"({"configs":[],"other":{}})", 1},
        {"two deep entries", R"({"configs":[)" + deep + "," + deep + R"(,3]})", R"({"configs":[3]})", 2},
        {"one past the limit", R"({"configs":[)" + arrays(engine::kOutsideJsonDepth - 1) + "]}", R"({"configs":[]})", 1},
        {"at the limit", R"({"configs":[)" + arrays(engine::kOutsideJsonDepth - 2) + "]}", "keep", 0},
        {"the whole document too deep", deep, "[[]]", 1},
        {"malformed after a deep part", R"({"configs":[)" + deep + ",", nullptr, 1},
        {"openers without closers", std::string(100000, '['), nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int dropped = 0;
        const auto kept = engine::parseOutsideJsonDroppingDeep(std::string_view(c.text), 2, [&](const nlohmann::json &partial) {
            ++dropped;
            EXPECT_FALSE(partial.is_discarded());
        });
        if (!c.kept) {
            EXPECT_FALSE(kept.has_value());
            continue;
        }
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(dropped, c.dropped);
        if (std::string_view(c.kept) == "keep")
            EXPECT_EQ(*kept, nlohmann::json::parse(c.text));
        else
            EXPECT_EQ(*kept, nlohmann::json::parse(c.kept));
    }
}
