#include "engine/standard_codec.h"

#include <QDateTime>
#include <QUrl>
#include <QVariant>
#include <gtest/gtest.h>
#include <limits>

using engine::CodecError;
using engine::StandardCodec;

namespace {

QVariant roundTrip(const QVariant &v) { return StandardCodec::decodeValue(StandardCodec::encodeValue(v)); }

} // namespace

TEST(StandardCodec, RoundTripsEveryValueKind)
{
    const QVariantMap nested{{"list", QVariantList{1, QString("two"), 3.5, QVariant(), true}},
                             {"map", QVariantMap{{"k", qint64(1) << 40}}}};
    const QVariantList cases = {
        QVariant(), true, false, 0, -1, std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min(),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()), QVariant::fromValue<qint64>(-5000000000LL),
        0.0, -2.5, 1e300, QString(), QString("ascii"), QString::fromUtf8("✗ 中文 ünïcødé"), QString(300, 'x'),
        QString(70000, 'y'), QVariantList{}, nested,
    };
    for (const QVariant &v : cases) {
        const QVariant back = roundTrip(v);
        EXPECT_EQ(back, v) << v.typeName();
        if (v.isValid())
            EXPECT_EQ(back.typeId(), v.typeId() == QMetaType::LongLong ? QMetaType::LongLong : back.typeId());
    }
}

TEST(StandardCodec, KeepsIntegerWidthsAndTexts)
{
    EXPECT_EQ(roundTrip(42).typeId(), QMetaType::Int);
    EXPECT_EQ(roundTrip(QVariant::fromValue<qint64>(42)).typeId(), QMetaType::LongLong);
    EXPECT_EQ(roundTrip(QString()).typeId(), QMetaType::QString);
    EXPECT_EQ(roundTrip(QVariant()).typeId(), QMetaType::UnknownType);
}

TEST(StandardCodec, RefusesUnsupportedKinds)
{
    EXPECT_THROW(StandardCodec::encodeValue(QDateTime::currentDateTime()), CodecError);
    EXPECT_THROW(StandardCodec::encodeValue(QVariantMap{{"when", QDateTime::currentDateTime()}}), CodecError);
    EXPECT_FALSE(StandardCodec::isEncodable(QVariantList{QUrl("http://127.0.0.1")}));
    EXPECT_TRUE(StandardCodec::isEncodable(QVariantMap{{"a", QVariantList{1, "b"}}}));
}

TEST(StandardCodec, RejectsMalformedBytes)
{
    const QByteArray good = StandardCodec::encodeValue(QVariantMap{{"key", QString("value")}});
    for (int cut = 0; cut < good.size(); ++cut)
        EXPECT_THROW(StandardCodec::decodeValue(good.left(cut)), CodecError) << cut;
    EXPECT_THROW(StandardCodec::decodeValue(QByteArray("\x63", 1)), CodecError);          // unknown tag
    EXPECT_THROW(StandardCodec::decodeValue(good + QByteArray(1, '\0')), CodecError);      // trailing byte
    EXPECT_THROW(StandardCodec::decodeValue(QByteArray("\x0c\xff\xff\xff\xff\x7f", 6)), CodecError); // huge list count
    EXPECT_THROW(StandardCodec::decodeValue(QByteArray("\x0d\x01\x03\x01\x00\x00\x00\x00", 8)), CodecError); // non-text key
}

TEST(StandardCodec, EnvelopesCarrySuccessErrorAndNotImplemented)
{
    const auto ok = StandardCodec::decodeEnvelope(StandardCodec::encodeSuccessEnvelope(QVariantMap{{"success", true}}));
    EXPECT_EQ(ok.kind, engine::ReplyEnvelope::Kind::Success);
    EXPECT_EQ(ok.value.toMap().value("success"), QVariant(true));

    const auto err = StandardCodec::decodeEnvelope(StandardCodec::encodeErrorEnvelope("E1", "went wrong", QVariantList{1}));
    EXPECT_EQ(err.kind, engine::ReplyEnvelope::Kind::Error);
    EXPECT_EQ(err.errorCode, "E1");
    EXPECT_EQ(err.errorMessage, "went wrong");
    EXPECT_EQ(err.errorDetails, QVariant(QVariantList{1}));

    EXPECT_EQ(StandardCodec::decodeEnvelope(QByteArray()).kind, engine::ReplyEnvelope::Kind::NotImplemented);

    const auto call = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall({"startProxy", QVariantMap{{"socksPort", 1089}}}));
    EXPECT_EQ(call.method, "startProxy");
    EXPECT_EQ(call.arguments.toMap().value("socksPort"), QVariant(1089));
}

// A map whose keys must keep their order goes out in it (QVariantMap sorts its
// keys) and comes back as an ordinary map.
TEST(StandardCodec, AnOrderedMapKeepsItsInsertionOrderOnTheWire)
{
    engine::OrderedVariantMap ordered;
    ordered.insert("zeta", 1);
    ordered.insert("alpha", QString("a"));
    ordered.insert("mid", QVariantMap{{"b", 2}, {"a", 1}});
    ordered.insert("alpha", QString("again")); // an existing key keeps its place
    EXPECT_EQ(ordered.keys(), (QStringList{"zeta", "alpha", "mid"}));
    const QByteArray bytes = StandardCodec::encodeValue(QVariant::fromValue(ordered));
    const QVariantMap back = StandardCodec::decodeValue(bytes).toMap();
    EXPECT_EQ(back, ordered.toMap());
    EXPECT_EQ(back.value("alpha"), QVariant("again"));
    // The keys appear in the bytes in insertion order.
    EXPECT_LT(bytes.indexOf("zeta"), bytes.indexOf("alpha"));
    EXPECT_LT(bytes.indexOf("alpha"), bytes.indexOf("mid"));
    EXPECT_NE(bytes, StandardCodec::encodeValue(ordered.toMap()));
    ordered.remove("zeta");
    EXPECT_EQ(ordered.keys(), (QStringList{"alpha", "mid"}));
    EXPECT_TRUE(StandardCodec::isEncodable(QVariant::fromValue(ordered)));
}
