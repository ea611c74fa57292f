// The server tables: text tables from the preferences turned into ServerRecord lists.
#include "utils/server_core_manage.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/sorvik_manager.h"

#include "utils/server_tables.h"
#include "utils/settings.h"

namespace {

const QChar kRowSep = QLatin1Char(';');
const QChar kFieldSep = QLatin1Char(',');

// Relay hosts of the built-in residential tables: addresses and pool tokens the server side resolves.
const QString kStaticRelayToken = QStringLiteral("st.relay");
const QString kPool1RelayToken = QStringLiteral("p1.relay");
const QString kPool2RelayToken = QStringLiteral("p2.relay");
const QString kRelayPass = QStringLiteral("q");

QString joinRows(std::initializer_list<const char *> rows)
{
    QStringList out;
    for (const char *row : rows)
        out.append(QString::fromUtf8(row));
    return out.join(kRowSep);
}

QString residentialRow(const QString &id, const QString &nameEn, const QString &nameCn, const QString &relayIndex,
                       const QString &relayHost, const QString &relayPort, const QString &portCount,
                       const QString &relayUser, const QString &flag)
{
    return QStringList{id, QStringLiteral("tw55"), QStringLiteral("1"), nameEn, nameCn, relayIndex, relayHost, relayPort,
                       portCount, relayUser, kRelayPass, flag, QStringLiteral("1")}
        .join(kFieldSep);
}

const QStringList kStandardOrder = {"relayIndex", "id", "suf", "num", "nameen", "namecn", "notcp",
                                    "flag", "type", "kcptun", "shake", "port", "flagImg"};
const QStringList kResidentialOrder = {"id", "suf", "num", "nameen", "sort", "namecn", "notcp", "flag", "type",
                                       "kcptun", "shake", "port", "flagImg", "relayHost", "relayIndex",
                                       "relayPort", "relayUser", "relayPass"};
const QStringList kRelayOrder = {"id", "suf", "num", "nameen", "namecn", "relayIndex", "type", "notcp", "shake",
                                 "kcptun", "port", "isCustom", "parentid", "relayHost", "relayPort", "relayUser",
                                 "relayPass", "nameCustom"};

} // namespace

bool ServerCoreManager::isChineseUser()
{
    return Setting::appLanguage.get().contains(QLatin1String("zh_"));
}

QString ServerCoreManager::defaultStandardTable()
{
    return joinRows({
        "16,tw01,2,Taiwan of China 01 Back,中国台湾(超速协议01),1,1,1,2,0,0,8888",
        "24,tw02,1,Taiwan of China 02 Back,中国台湾(超速协议02),1,1,1,2,0,0,8888",
        "1,tw01,7,Taiwan of China 01,中国台湾 01,0,1,1,4,0,0,443",
        "2,us01,2,USA 01,米国 01,0,1,2,4,0,0,443",
        "3,de01,1,Germany,德国,0,1,11,4,0,0,443",
        "4,nl01,1,Netherlands,荷兰,0,1,12,4,0,0,443",
        "5,ca01,1,Canada,加拿大,0,1,18,4,0,0,443",
        "6,sg01,2,Singapore,新加坡,0,1,10,4,0,0,443",
        "7,tw02,7,Taiwan of China 02,中国台湾 02,0,1,1,4,0,0,443",
        "8,us02,1,USA 02,米国 02,0,1,2,4,0,0,443",
        "9,hk01,1,Hong Kong Of China 01,中国香港 01,0,1,1,4,0,0,443",
        "10,uk01,1,United Kingdom 01,英国 01,0,1,3,4,0,0,443",
        "11,au01,1,Australia,澳大利亚,0,1,20,4,0,0,443",
        "12,tw03,7,Taiwan of China 03,中国台湾 03,0,1,1,4,0,0,443",
        "13,us03,2,USA 03,米国 03,0,1,2,4,0,0,443",
        "14,jp01,2,Japan 01,日本 01,0,1,4,4,0,0,443",
        "15,hk03,4,Hong Kong Of China 03,中国香港 03,0,1,5,4,0,0,443",
        "17,uk03,1,United Kingdom 03,英国 03,0,1,3,4,0,0,443",
        "18,hk02,2,Hong Kong Of China 02,中国香港 02,0,1,5,4,0,0,443",
        "19,jp02,1,Japan 02,日本 02,0,1,4,4,0,0,443",
        "20,my03,1,Malaysia,马来西亚,0,1,23,4,0,0,443",
        "21,in03,1,India,印度,0,1,22,4,0,0,443",
        "22,tw04,7,Taiwan of China,中国台湾,0,1,1,4,0,0,443",
        "23,br01,1,Brazil,巴西,0,1,0,4,0,0,443",
        "25,fr01,1,France,法国,0,1,9,4,0,0,443",
        "26,uscdn.quorvix-edge.net,1,USA CDN,米国 CDN,0,1,2,4,0,0,443",
    });
}

QString ServerCoreManager::defaultIpv6OnlyTable()
{
    const QString host = QStringLiteral("203.0.113.61");
    return QStringList{
        residentialRow("10001", "United States", "美国", "13", host, "10015", "10", "u", "us"),
        residentialRow("10002", "Japan", "日本", "13", host, "10820#10832", "5#4", "u", "jp"),
        residentialRow("10003", "United Kingdom", "英国", "13", host, "10338#10354#10366", "2#5#2", "u", "gb"),
        residentialRow("10004", "France", "法国", "13", host, "10147", "10", "u", "fr"),
        residentialRow("10005", "Singapore", "新加坡", "11", host, "10112#10128", "8#2", "u", "sg"),
    }.join(kRowSep);
}

QString ServerCoreManager::defaultStaticResidentialTable()
{
    const QString host = QStringLiteral("203.0.113.21");
    struct Row {
        const char *id, *nameEn, *nameCn, *user, *flag;
    };
    static const Row rows[] = {
        {"21001", "Taiwin of China", "中国台湾", nullptr, "cn"},
        {"20001", "Hong Kong China", "中国 香港", "76#77#78#79#80#81#82#83#84#85#86#87#88#89#90#91#92#93#94#95", "hk"},
        {"21002", "Korea", "韩国", nullptr, "kr"},
        {"20002", "Tokyo Japan", "日本 东京", "16#19#47#48#49#50#51#52#53#54#55#56#57#58#59#60#61#62#63#64", "jp"},
        {"21008", "Turkey", "土耳其", nullptr, "tr"},
        {"21009", "Thailand", "泰国", nullptr, "th"},
        {"20003", "New York USA", "米国 纽约", "26#74", "us"},
        {"20004", "Washington USA", "米国 华盛顿", "23#24#27", "us"},
        {"20005", "Sacramento USA", "米国 萨克拉门托", "71#72#73", "us"},
        {"20006", "El Segundo USA", "米国 埃尔塞贡多", "3", "us"},
        {"20007", "Ashburn USA", "米国 阿什本", "5#10", "us"},
        {"20008", "Dallas USA", "米国 达拉斯", "8#35", "us"},
        {"20009", "Boston USA", "米国 波士顿", "21#22", "us"},
        {"20010", "Parker USA", "米国 帕克", "25", "us"},
        {"20011", "Needham USA", "米国 尼达姆", "28", "us"},
        {"20012", "Las Vegas USA", "米国 拉斯维加斯", "29", "us"},
        {"20013", "Littleton USA", "米国 利特尔顿", "30", "us"},
        {"20014", "Cheyenne USA", "米国 夏延", "39#40", "us"},
        {"20015", "Verona USA", "米国 韦罗纳", "11", "us"},
        {"20016", "Reno USA", "米国 里诺", "45", "us"},
        {"20017", "Los Angeles USA", "米国 洛杉矶", "75", "us"},
        {"20018", "Sydney Australia", "澳大利亚 悉尼", "4#66#67#68#69", "au"},
        {"20019", "Toronto Canada", "加拿大 多伦多", "42#43#44", "ca"},
        {"20020", "Milan Italy", "意大利 米兰", "1#12#13", "it"},
        {"20021", "Brussels Belgium", "比利时 布鲁塞尔", "2#41", "be"},
        {"20022", "Paris France", "法国 巴黎", "6#7#33#34#70", "fr"},
        {"20023", "London United Kingdom", "英国 伦敦", "9#36#37#96#97", "gb"},
        {"20024", "Frankfurt Am Main Germany", "德国 法兰克福", "14#20#31#32#38", "de"},
        {"20025", "Stockholm Sweden", "瑞典 斯德哥尔摩", "15#65", "se"},
        {"20026", "Bucharest Romania", "罗马尼亚 布加勒斯特", "17", "ro"},
        {"20027", "Warsaw Poland", "波兰 华沙", "18#46", "pl"},
        {"20028", "Hounslow United Kingdom", "英国 豪恩斯洛", "98", "gb"},
        {"20029", "Vienna Austria", "奥地利 维也纳", "99#100", "at"},
    };
    QStringList out;
    for (const Row &r : rows) {
        const QString name = QString::fromUtf8(r.nameEn), cn = QString::fromUtf8(r.nameCn);
        if (r.user)
            out.append(residentialRow(r.id, name, cn, "1", kStaticRelayToken, "80", "1", QString::fromUtf8(r.user), r.flag));
        else
            out.append(residentialRow(r.id, name, cn, "12", host, "59101", "1", "u", r.flag));
    }
    return out.join(kRowSep);
}

QString ServerCoreManager::defaultDynamicResidentialTable()
{
    struct Row {
        const char *id, *nameEn, *nameCn, *index, *count, *user, *flag;
        bool pool2;
    };
    static const Row rows[] = {
        {"100001", "China Taipei", "中国台湾台北1", "6", "1", "-rotation-0-country-TW-city-Taipei-session-%s", "tw", false},
        {"100002", "China Taipei", "中国台湾台北2", "6", "1", "-rotation-0-country-TW-city-Taipei-session-%s", "tw", false},
        {"100003", "China Hong Kong", "中国香港1", "6", "1", "-rotation-0-country-HK-session-%s", "hk", false},
        {"100004", "China Hong Kong", "中国香港2", "6", "1", "-rotation-0-country-HK-session-%s", "hk", false},
        {"100005", "China Macau", "中国澳门", "6", "1", "-rotation-0-country-MO-session-%s", "hk", false},
        {"100006", "San Jose", "美国圣何塞", "6", "1", "-rotation-0-country-US-city-San_Jose-session-%s", "us", false},
        {"100007", "San Francisco", "美国旧金山", "6", "1", "-rotation-0-country-US-city-San_Francisco-session-%s", "us", false},
        {"100008", "United States LosAngeles", "美国洛杉矶", "6", "1", "-rotation-0-country-US-city-Los_Angeles-session-%s", "us", false},
        {"100009", "United States random", "美国随机", "6", "1", "-rotation-0-country-US-city-Los_Angeles-session-%s", "us", false},
        {"100010", "Global random", "全球随机1", "2", "200000", "%d", "un", true},
        {"100011", "Global random 2", "全球随机 2", "6", "1", "-rotation-0-session-%s", "un", false},
    };
    QStringList out;
    for (const Row &r : rows)
        out.append(residentialRow(r.id, QString::fromUtf8(r.nameEn), QString::fromUtf8(r.nameCn), r.index,
                                  r.pool2 ? kPool2RelayToken : kPool1RelayToken, "80", r.count, r.user, r.flag));
    return out.join(kRowSep);
}

QStringList ServerCoreManager::recordKeyOrder(const ServerRecord &record)
{
    const QStringList *order = &kStandardOrder;
    if (record.contains(QStringLiteral("isCustom")))
        order = &kRelayOrder;
    else if (record.contains(QStringLiteral("sort")) || record.contains(QStringLiteral("relayHost")))
        order = &kResidentialOrder;
    QStringList keys;
    for (const QString &key : *order)
        if (record.contains(key))
            keys.append(key);
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        if (!keys.contains(it.key()) && it.key() != QLatin1String("domain"))
            keys.append(it.key());
    if (record.contains(QStringLiteral("domain")))
        keys.append(QStringLiteral("domain"));
    return keys;
}

QCoro::Task<ServerList> ServerCoreManager::getAllServersList()
{
    co_return ServerTables::parseStandard(Setting::standardServers.get(),
                                          isChineseUser());
}

QCoro::Task<ServerList> ServerCoreManager::getResidentialServers(Setting::Value<QString> tableSetting)
{
    const QString key = tableSetting.key();
    const QString table = tableSetting.get();
    if (table.isEmpty())
        co_return ServerList();
    const bool chinese = isChineseUser();
    const qint64 u = co_await getUserIntId();
    const bool rotating = Setting::resRotatingPort.get();
    co_return ServerTables::parseResidential(table, key, chinese, u, rotating);
}


QCoro::Task<ServerList> ServerCoreManager::getOnlyIPV6Servers()
{
    co_return co_await getResidentialServers(Setting::ipv6OnlyServers);
}

QCoro::Task<ServerList> ServerCoreManager::getMobileServers()
{
    co_return co_await getResidentialServers(Setting::mobileServers);
}

QCoro::Task<ServerList> ServerCoreManager::getStaticResidentialServers()
{
    co_return co_await getResidentialServers(Setting::staticResidentialServers);
}

QCoro::Task<ServerList> ServerCoreManager::getDynamicResidentialServers()
{
    ServerList list = co_await DynamicResidentialManager::getAllForHash();
    list += co_await getResidentialServers(Setting::dynamicResidentialServers);
    co_return list;
}

QCoro::Task<ServerList> ServerCoreManager::getSorvikServers()
{
    co_return co_await SorvikManager::getAllForHash();
}
