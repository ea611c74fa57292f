// The stored entries' array read and written a slice at a time: the same items
// and text as one parse and one dump, and the same refusals.
#include "utils/json_array_slices.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

std::optional<nlohmann::ordered_json> parseSliced(const QByteArray &text, qsizetype slice)
{
    return QCoro::waitFor(JsonArraySlices::parse(text, slice));
}

} // namespace

TEST(JsonArraySlices, ItemSpansFollowTheTopLevelOnly)
{
    struct Case {
        QByteArray text;
        std::optional<QList<QByteArray>> items;
    };
    const Case cases[] = {
        {"[]", QList<QByteArray>{}},
        {" \n[ ] \t", QList<QByteArray>{}},
        {"\xEF\xBB\xBF[1]", QList<QByteArray>{"1"}},
        {R"([{"a":"],}"} , [1,[2]],"x\"]",true,-1.5e3,null])",
         QList<QByteArray>{R"({"a":"],}"})", "[1,[2]]", R"("x\"]")", "true", "-1.5e3", "null"}},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"[1,]", std::nullopt},
        {"[1 2]", std::nullopt},
        {"[1] x", std::nullopt},
        {"[[1]", std::nullopt},
        {R"(["open)", std::nullopt},
        {"[,1]", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto spans = JsonArraySlices::itemSpans(c.text);
        ASSERT_EQ(spans.has_value(), c.items.has_value()) << c.text.constData();
        if (!spans)
            continue;
        QList<QByteArray> items;
        for (const auto &[offset, length] : *spans)
            items.append(c.text.mid(offset, length));
        EXPECT_EQ(items, *c.items) << c.text.constData();
    }
}

TEST(JsonArraySlices, SlicedParseAndDumpMatchTheWholeOnes)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (int i = 0; i < 500; ++i)
        array.push_back({{"id", std::to_string(101000 + i)}, {"z", "中文 " + std::to_string(i)}, {"a", {{"n", i}}}});
    const std::string whole = array.dump(-1, ' ', false);
    // Slices of one byte turn the loop after every item.
    for (const qsizetype slice : {qsizetype(1), qsizetype(4096), JsonArraySlices::kSliceBytes}) {
        const auto parsed = parseSliced(QByteArray::fromStdString(whole), slice);
        ASSERT_TRUE(parsed.has_value()) << slice;
        EXPECT_EQ(*parsed, array);
        EXPECT_EQ(QCoro::waitFor(JsonArraySlices::dump(*parsed, slice)), whole) << "keys keep their order";
    }
    EXPECT_EQ(QCoro::waitFor(JsonArraySlices::dump(nlohmann::ordered_json::array())), "[]");
}

TEST(JsonArraySlices, TextThatIsNoArrayOrNestsTooDeepIsRefused)
{
    const QByteArray atLimit = QByteArray(128, '[') + QByteArray(128, ']');
    EXPECT_TRUE(parseSliced(atLimit, 64).has_value());
    for (const QByteArray &text : {QByteArray(129, '[') + QByteArray(129, ']'), QByteArray(100000, '['),
                                   QByteArray("[{\"a\":1},{\"b\":}]"), QByteArray("{\"a\":[1]}"), QByteArray("[1,2")})
        EXPECT_FALSE(parseSliced(text, 64).has_value()) << text.left(40).constData();
}
