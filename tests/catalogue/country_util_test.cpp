#include "utils/country_util.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(CountryUtil, NamesByLanguage)
{
    struct Case { const char *code, *language, *expected; };
    const Case cases[] = {
        {"us", "en_US", "United States"}, {"us", "zh_CN", "美国"},     {"hk", "ZH-tw", "中国香港"},
        {"tw", "CN", "中国台湾"},         {"CG", "zh", "刚果(布)"},   {"AX", "", "Åland Islands"},
        {"gb", "en", "United Kingdom"},   {"XK", "de_DE", "Kosovo"},  {"xx", "en_US", "xx"},
        {"QQ", "zh_CN", "QQ"},            {"VI", "fr_FR", "U.S. Virgin Islands"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CountryUtil::getCountryName(c.code, c.language), QString::fromUtf8(c.expected))
            << c.code << " " << c.language;
}

TEST(CountryUtil, TableHasAllRowsOnceInBothLanguages)
{
    const QStringList en = CountryUtil::getSortedCountryCodes("en_US");
    const QStringList zh = CountryUtil::getSortedCountryCodes("zh_CN");
    ASSERT_EQ(en.size(), 227);
    ASSERT_EQ(zh.size(), 227);
    EXPECT_EQ(QSet<QString>(en.begin(), en.end()).size(), 227);
    EXPECT_EQ(QSet<QString>(en.begin(), en.end()), QSet<QString>(zh.begin(), zh.end()));
    QSet<QString> enNames, zhNames;
    for (const QString &code : en) {
        enNames.insert(CountryUtil::getCountryName(code, "en"));
        zhNames.insert(CountryUtil::getCountryName(code, "zh"));
    }
    EXPECT_EQ(enNames.size(), 227);
    EXPECT_EQ(zhNames.size(), 227);
}

TEST(CountryUtil, EnglishOrderIsByCharacterCode)
{
    const QStringList codes = CountryUtil::getSortedCountryCodes("en_US");
    EXPECT_EQ(codes.mid(0, 5), (QStringList{"AF", "AL", "DZ", "AD", "AO"}));
    EXPECT_EQ(codes.mid(codes.size() - 3), (QStringList{"ZM", "ZW", "AX"}));
    EXPECT_LT(codes.indexOf("VI"), codes.indexOf("UG")); // "U.S." before "Uganda"
    EXPECT_EQ(CountryUtil::getSortedCountryCodes(""), codes);
    for (int i = 1; i < codes.size(); ++i)
        EXPECT_LT(CountryUtil::getCountryName(codes[i - 1], "en"), CountryUtil::getCountryName(codes[i], "en"));
}

TEST(CountryUtil, ChineseOrderIsByPinyin)
{
    const QStringList codes = CountryUtil::getSortedCountryCodes("zh_CN");
    // 阿尔巴尼亚 a er ba ni ya, 阿尔及利亚 a er ji li ya, 阿富汗 a fu han ...
    EXPECT_EQ(codes.mid(0, 3), (QStringList{"AL", "DZ", "AF"}));
    EXPECT_LT(codes.indexOf("CN"), codes.indexOf("HK")); // zhong guo < zhong guo xiang gang
    EXPECT_EQ(codes.last(), "HK");                        // zhong guo xiang gang
    for (int i = 1; i < codes.size(); ++i) {
        const QString a = CountryUtil::toPinyin(CountryUtil::getCountryName(codes[i - 1], "zh"));
        const QString b = CountryUtil::toPinyin(CountryUtil::getCountryName(codes[i], "zh"));
        EXPECT_LE(a, b);
    }
    EXPECT_EQ(CountryUtil::getSortedCountryCodes("cn"), codes);
}

TEST(CountryUtil, PinyinIsTonelessAndKeepsOtherCharacters)
{
    EXPECT_EQ(CountryUtil::toPinyin(QString::fromUtf8("美国")), "mei guo");
    EXPECT_EQ(CountryUtil::toPinyin(QString::fromUtf8("中国香港")), "zhong guo xiang gang");
    const QString congo = CountryUtil::toPinyin(QString::fromUtf8("刚果(布)"));
    EXPECT_TRUE(congo.startsWith("gang guo")) << congo.toStdString();
    EXPECT_TRUE(congo.contains('(') && congo.contains(')')) << congo.toStdString();
    EXPECT_EQ(CountryUtil::toPinyin("Kosovo"), "Kosovo");
}

TEST(CountryUtil, TransliteratorIsMadeOnce)
{
    CountryUtil::toPinyin(QString::fromUtf8("法国"));
    ASSERT_EQ(CountryUtil::transliteratorsMade(), 1);
    for (int i = 0; i < 20; ++i)
        CountryUtil::getSortedCountryCodes("zh_CN");
    EXPECT_EQ(CountryUtil::toPinyin(QString::fromUtf8("德国")), "de guo");
    EXPECT_EQ(CountryUtil::transliteratorsMade(), 1);
}
