#pragma once
// Country names by two-letter code, in English or simplified Chinese according to
// the interface language, from one built-in table of 227 rows.
#include <QString>
#include <QStringList>

class CountryUtil {
public:
    // The name in the language's table; the code exactly as passed when it has no row.
    static QString getCountryName(const QString &code, const QString &language);
    // All codes, sorted by name: English by character code, Chinese by pinyin.
    static QStringList getSortedCountryCodes(const QString &language);

    // "cn", "zh" or anything beginning with "zh", case-insensitively.
    static bool isChineseLanguage(const QString &language);
    // Toneless pinyin, readings separated by single blanks, other characters kept;
    // the text itself when a character has no reading. One transliterator for the run.
    static QString toPinyin(const QString &text);
    // How many transliterators this run has made (one at most).
    static int transliteratorsMade();
};
