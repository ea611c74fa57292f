#include "utils/country_util.h"
#include "utils/log_categories.h"

#include <QHash>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

struct CountryRow {
    const char *code;
    const char *en;
    const char *zh;
};

// Table order is part of the contract: it is the order before sorting.
constexpr CountryRow kCountries[] = {
    {"US", "United States", "美国"},
    {"CN", "China", "中国"},
    {"JP", "Japan", "日本"},
    {"KR", "South Korea", "韩国"},
    {"GB", "United Kingdom", "英国"},
    {"FR", "France", "法国"},
    {"DE", "Germany", "德国"},
    {"IT", "Italy", "意大利"},
    {"ES", "Spain", "西班牙"},
    {"CA", "Canada", "加拿大"},
    {"AU", "Australia", "澳大利亚"},
    {"NZ", "New Zealand", "新西兰"},
    {"RU", "Russia", "俄罗斯"},
    {"IN", "India", "印度"},
    {"BR", "Brazil", "巴西"},
    {"MX", "Mexico", "墨西哥"},
    {"AR", "Argentina", "阿根廷"},
    {"CL", "Chile", "智利"},
    {"CO", "Colombia", "哥伦比亚"},
    {"PE", "Peru", "秘鲁"},
    {"VE", "Venezuela", "委内瑞拉"},
    {"ZA", "South Africa", "南非"},
    {"EG", "Egypt", "埃及"},
    {"NG", "Nigeria", "尼日利亚"},
    {"KE", "Kenya", "肯尼亚"},
    {"SA", "Saudi Arabia", "沙特阿拉伯"},
    {"AE", "United Arab Emirates", "阿联酋"},
    {"IL", "Israel", "以色列"},
    {"TR", "Turkey", "土耳其"},
    {"IR", "Iran", "伊朗"},
    {"IQ", "Iraq", "伊拉克"},
    {"SG", "Singapore", "新加坡"},
    {"MY", "Malaysia", "马来西亚"},
    {"TH", "Thailand", "泰国"},
    {"VN", "Vietnam", "越南"},
    {"PH", "Philippines", "菲律宾"},
    {"ID", "Indonesia", "印度尼西亚"},
    {"PK", "Pakistan", "巴基斯坦"},
    {"BD", "Bangladesh", "孟加拉国"},
    {"NL", "Netherlands", "荷兰"},
    {"BE", "Belgium", "比利时"},
    {"CH", "Switzerland", "瑞士"},
    {"AT", "Austria", "奥地利"},
    {"SE", "Sweden", "瑞典"},
    {"NO", "Norway", "挪威"},
    {"DK", "Denmark", "丹麦"},
    {"FI", "Finland", "芬兰"},
    {"PL", "Poland", "波兰"},
    {"CZ", "Czech Republic", "捷克"},
    {"HU", "Hungary", "匈牙利"},
    {"RO", "Romania", "罗马尼亚"},
    {"GR", "Greece", "希腊"},
    {"PT", "Portugal", "葡萄牙"},
    {"IE", "Ireland", "爱尔兰"},
    {"UA", "Ukraine", "乌克兰"},
    {"BY", "Belarus", "白俄罗斯"},
    {"KZ", "Kazakhstan", "哈萨克斯坦"},
    {"UZ", "Uzbekistan", "乌兹别克斯坦"},
    {"HK", "Hong Kong of China", "中国香港"},
    {"TW", "Taiwan of China", "中国台湾"},
    {"MO", "Macau of China", "中国澳门"},
    {"MM", "Myanmar", "缅甸"},
    {"KH", "Cambodia", "柬埔寨"},
    {"LA", "Laos", "老挝"},
    {"NP", "Nepal", "尼泊尔"},
    {"LK", "Sri Lanka", "斯里兰卡"},
    {"AF", "Afghanistan", "阿富汗"},
    {"JO", "Jordan", "约旦"},
    {"LB", "Lebanon", "黎巴嫩"},
    {"SY", "Syria", "叙利亚"},
    {"YE", "Yemen", "也门"},
    {"OM", "Oman", "阿曼"},
    {"KW", "Kuwait", "科威特"},
    {"QA", "Qatar", "卡塔尔"},
    {"BH", "Bahrain", "巴林"},
    {"AM", "Armenia", "亚美尼亚"},
    {"AZ", "Azerbaijan", "阿塞拜疆"},
    {"GE", "Georgia", "格鲁吉亚"},
    {"AL", "Albania", "阿尔巴尼亚"},
    {"BA", "Bosnia and Herzegovina", "波黑"},
    {"BG", "Bulgaria", "保加利亚"},
    {"HR", "Croatia", "克罗地亚"},
    {"CY", "Cyprus", "塞浦路斯"},
    {"EE", "Estonia", "爱沙尼亚"},
    {"IS", "Iceland", "冰岛"},
    {"LV", "Latvia", "拉脱维亚"},
    {"LT", "Lithuania", "立陶宛"},
    {"LU", "Luxembourg", "卢森堡"},
    {"MK", "North Macedonia", "北马其顿"},
    {"MT", "Malta", "马耳他"},
    {"MD", "Moldova", "摩尔多瓦"},
    {"ME", "Montenegro", "黑山"},
    {"RS", "Serbia", "塞尔维亚"},
    {"SK", "Slovakia", "斯洛伐克"},
    {"SI", "Slovenia", "斯洛文尼亚"},
    {"DZ", "Algeria", "阿尔及利亚"},
    {"AO", "Angola", "安哥拉"},
    {"BJ", "Benin", "贝宁"},
    {"BW", "Botswana", "博茨瓦纳"},
    {"BF", "Burkina Faso", "布基纳法索"},
    {"BI", "Burundi", "布隆迪"},
    {"CM", "Cameroon", "喀麦隆"},
    {"CV", "Cape Verde", "佛得角"},
    {"CF", "Central African Republic", "中非"},
    {"TD", "Chad", "乍得"},
    {"KM", "Comoros", "科摩罗"},
    {"CG", "Congo", "刚果(布)"},
    {"CD", "Democratic Republic of the Congo", "刚果(金)"},
    {"CI", "Ivory Coast", "科特迪瓦"},
    {"DJ", "Djibouti", "吉布提"},
    {"GQ", "Equatorial Guinea", "赤道几内亚"},
    {"ER", "Eritrea", "厄立特里亚"},
    {"ET", "Ethiopia", "埃塞俄比亚"},
    {"GA", "Gabon", "加蓬"},
    {"GM", "Gambia", "冈比亚"},
    {"GH", "Ghana", "加纳"},
    {"GN", "Guinea", "几内亚"},
    {"GW", "Guinea-Bissau", "几内亚比绍"},
    {"LS", "Lesotho", "莱索托"},
    {"LR", "Liberia", "利比里亚"},
    {"LY", "Libya", "利比亚"},
    {"MG", "Madagascar", "马达加斯加"},
    {"MW", "Malawi", "马拉维"},
    {"ML", "Mali", "马里"},
    {"MR", "Mauritania", "毛里塔尼亚"},
    {"MU", "Mauritius", "毛里求斯"},
    {"MA", "Morocco", "摩洛哥"},
    {"MZ", "Mozambique", "莫桑比克"},
    {"NA", "Namibia", "纳米比亚"},
    {"NE", "Niger", "尼日尔"},
    {"RW", "Rwanda", "卢旺达"},
    {"ST", "Sao Tome and Principe", "圣多美和普林西比"},
    {"SN", "Senegal", "塞内加尔"},
    {"SC", "Seychelles", "塞舌尔"},
    {"SL", "Sierra Leone", "塞拉利昂"},
    {"SO", "Somalia", "索马里"},
    {"SS", "South Sudan", "南苏丹"},
    {"SD", "Sudan", "苏丹"},
    {"SZ", "Eswatini", "斯威士兰"},
    {"TZ", "Tanzania", "坦桑尼亚"},
    {"TG", "Togo", "多哥"},
    {"TN", "Tunisia", "突尼斯"},
    {"UG", "Uganda", "乌干达"},
    {"ZM", "Zambia", "赞比亚"},
    {"ZW", "Zimbabwe", "津巴布韦"},
    {"AG", "Antigua and Barbuda", "安提瓜和巴布达"},
    {"BS", "Bahamas", "巴哈马"},
    {"BB", "Barbados", "巴巴多斯"},
    {"BZ", "Belize", "伯利兹"},
    {"CR", "Costa Rica", "哥斯达黎加"},
    {"CU", "Cuba", "古巴"},
    {"DM", "Dominica", "多米尼克"},
    {"DO", "Dominican Republic", "多米尼加"},
    {"SV", "El Salvador", "萨尔瓦多"},
    {"GD", "Grenada", "格林纳达"},
    {"GT", "Guatemala", "危地马拉"},
    {"HT", "Haiti", "海地"},
    {"HN", "Honduras", "洪都拉斯"},
    {"JM", "Jamaica", "牙买加"},
    {"NI", "Nicaragua", "尼加拉瓜"},
    {"PA", "Panama", "巴拿马"},
    {"KN", "Saint Kitts and Nevis", "圣基茨和尼维斯"},
    {"LC", "Saint Lucia", "圣卢西亚"},
    {"VC", "Saint Vincent and the Grenadines", "圣文森特和格林纳丁斯"},
    {"TT", "Trinidad and Tobago", "特立尼达和多巴哥"},
    {"BO", "Bolivia", "玻利维亚"},
    {"EC", "Ecuador", "厄瓜多尔"},
    {"GY", "Guyana", "圭亚那"},
    {"PY", "Paraguay", "巴拉圭"},
    {"SR", "Suriname", "苏里南"},
    {"UY", "Uruguay", "乌拉圭"},
    {"BN", "Brunei", "文莱"},
    {"TL", "East Timor", "东帝汶"},
    {"FJ", "Fiji", "斐济"},
    {"KI", "Kiribati", "基里巴斯"},
    {"MH", "Marshall Islands", "马绍尔群岛"},
    {"FM", "Micronesia", "密克罗尼西亚"},
    {"NR", "Nauru", "瑙鲁"},
    {"PW", "Palau", "帕劳"},
    {"PG", "Papua New Guinea", "巴布亚新几内亚"},
    {"WS", "Samoa", "萨摩亚"},
    {"SB", "Solomon Islands", "所罗门群岛"},
    {"TO", "Tonga", "汤加"},
    {"TV", "Tuvalu", "图瓦卢"},
    {"VU", "Vanuatu", "瓦努阿图"},
    {"MN", "Mongolia", "蒙古"},
    {"BT", "Bhutan", "不丹"},
    {"MV", "Maldives", "马尔代夫"},
    {"AD", "Andorra", "安道尔"},
    {"AI", "Anguilla", "安圭拉"},
    {"AW", "Aruba", "阿鲁巴"},
    {"AX", "Åland Islands", "奥兰群岛"},
    {"BM", "Bermuda", "百慕大"},
    {"BQ", "Caribbean Netherlands", "荷兰加勒比区"},
    {"CW", "Curaçao", "库拉索"},
    {"FO", "Faroe Islands", "法罗群岛"},
    {"GF", "French Guiana", "法属圭亚那"},
    {"GG", "Guernsey", "根西岛"},
    {"GI", "Gibraltar", "直布罗陀"},
    {"GL", "Greenland", "格陵兰"},
    {"GP", "Guadeloupe", "瓜德罗普"},
    {"GU", "Guam", "关岛"},
    {"IM", "Isle of Man", "马恩岛"},
    {"JE", "Jersey", "泽西岛"},
    {"KG", "Kyrgyzstan", "吉尔吉斯斯坦"},
    {"KY", "Cayman Islands", "开曼群岛"},
    {"LI", "Liechtenstein", "列支敦士登"},
    {"MC", "Monaco", "摩纳哥"},
    {"MF", "Saint Martin", "法属圣马丁"},
    {"MP", "Northern Mariana Islands", "北马里亚纳群岛"},
    {"MQ", "Martinique", "马提尼克"},
    {"MS", "Montserrat", "蒙特塞拉特"},
    {"NC", "New Caledonia", "新喀里多尼亚"},
    {"PF", "French Polynesia", "法属波利尼西亚"},
    {"PR", "Puerto Rico", "波多黎各"},
    {"PS", "Palestine", "巴勒斯坦"},
    {"RE", "Réunion", "留尼汪"},
    {"SH", "Saint Helena", "圣赫勒拿"},
    {"SM", "San Marino", "圣马力诺"},
    {"SX", "Sint Maarten", "荷属圣马丁"},
    {"TC", "Turks and Caicos Islands", "特克斯和凯科斯群岛"},
    {"TJ", "Tajikistan", "塔吉克斯坦"},
    {"VG", "British Virgin Islands", "英属维尔京群岛"},
    {"VI", "U.S. Virgin Islands", "美属维尔京群岛"},
    {"YT", "Mayotte", "马约特"},
    {"TM", "Turkmenistan", "土库曼斯坦"},
    {"XK", "Kosovo", "科索沃"},
};

struct CountryTables {
    QStringList codes;
    QHash<QString, QString> english;
    QHash<QString, QString> chinese;
};

const CountryTables &tables()
{
    static const CountryTables t = [] {
        CountryTables built;
        for (const CountryRow &row : kCountries) {
            const QString code = QString::fromLatin1(row.code);
            built.codes.append(code);
            built.english.insert(code, QString::fromUtf8(row.en));
            built.chinese.insert(code, QString::fromUtf8(row.zh));
        }
        return built;
    }();
    return t;
}

const QHash<QString, QString> &tableFor(const QString &language)
{
    return CountryUtil::isChineseLanguage(language) ? tables().chinese : tables().english;
}

bool hasHan(const QString &text)
{
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t c = it->unicode();
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        if (QChar::script(c) == QChar::Script_Han)
            return true;
    }
    return false;
}

int g_transliteratorsMade = 0;

// Creating the transliterator costs about a tenth of a second: one for the run.
icu::Transliterator *pinyinTransliterator()
{
    static const std::unique_ptr<icu::Transliterator> instance = [] {
        ++g_transliteratorsMade;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Han-Latin; NFD; [:Nonspacing Mark:] Remove; NFC"), UTRANS_FORWARD,
            status));
        if (U_FAILURE(status)) {
            qCWarning(lcI18n, "pinyin transliterator unavailable: %s", u_errorName(status));
            t.reset();
        }
        return t;
    }();
    return instance.get();
}

} // namespace

bool CountryUtil::isChineseLanguage(const QString &language)
{
    const QString lower = language.toLower();
    return lower == QLatin1String("cn") || lower.startsWith(QLatin1String("zh"));
}

QString CountryUtil::getCountryName(const QString &code, const QString &language)
{
    const auto &table = tableFor(language);
    const auto it = table.constFind(code.toUpper());
    return it == table.constEnd() ? code : it.value();
}

QString CountryUtil::toPinyin(const QString &text)
{
    icu::Transliterator *t = pinyinTransliterator();
    if (!t)
        return text;
    icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    t->transliterate(u);
    const QString out = QString::fromUtf16(reinterpret_cast<const char16_t *>(u.getBuffer()), u.length());
    return hasHan(out) ? text : out;
}

int CountryUtil::transliteratorsMade() { return g_transliteratorsMade; }

QStringList CountryUtil::getSortedCountryCodes(const QString &language)
{
    QStringList codes = tables().codes;
    const auto &table = tableFor(language);
    if (isChineseLanguage(language)) {
        QHash<QString, QString> pinyin;
        for (const QString &code : codes)
            pinyin.insert(code, toPinyin(table.value(code)));
        std::stable_sort(codes.begin(), codes.end(),
                         [&](const QString &a, const QString &b) { return pinyin.value(a) < pinyin.value(b); });
    } else {
        std::stable_sort(codes.begin(), codes.end(),
                         [&](const QString &a, const QString &b) { return table.value(a) < table.value(b); });
    }
    return codes;
}
