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
