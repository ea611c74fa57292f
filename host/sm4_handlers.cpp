#include "host/channel_arguments.h"
#include "host/sm4.h"
#include "host/zintra_proxy_plugin.h"

namespace {
std::string_view view(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }
QByteArray bytesOf(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

QVariantMap failure()
{
    return {{QLatin1String(proxychannel::reply::success), false},
            {QLatin1String(proxychannel::reply::error), QString()}};
}

// A text argument that holds something, else none.
std::optional<QString> nonEmptyText(const QVariant &args, const char *key)
{
    const std::optional<QString> text = host::textArgument(args.toMap(), key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

std::optional<QByteArray> ZintraProxyPlugin::_rs_key16FromPassword(const QVariant &password)
{
    if (password.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto key = sm4::key16FromPassword(view(password.toString().toUtf8()));
    if (!key)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(key->data()), 16);
}

std::optional<QByteArray> ZintraProxyPlugin::_rs_padToBlock16(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return bytesOf(sm4::padToBlock16(view(*bytes)));
}

namespace {
std::optional<sm4::Key> textKey(const std::optional<QByteArray> &key)
{
    if (!key || key->size() < 16)
        return std::nullopt;
    sm4::Key k;
    std::copy_n(key->constData(), 16, reinterpret_cast<char *>(k.data()));
    return sm4::textFormKey(k);
}
} // namespace

std::optional<QByteArray> ZintraProxyPlugin::_rs_sm4EncryptECBWithPlain(const std::optional<QByteArray> &plain, const std::optional<QByteArray> &key)
{
    const auto k = textKey(key);
    if (!plain || !k)
        return std::nullopt;
    return bytesOf(sm4::encryptEcb(view(*plain), *k));
}

std::optional<QByteArray> ZintraProxyPlugin::_rs_sm4DecryptECBWithCipher(const std::optional<QByteArray> &cipher, const std::optional<QByteArray> &key)
{
    const auto k = textKey(key);
    if (!cipher || !k)
        return std::nullopt;
    return bytesOf(sm4::decryptEcb(view(*cipher), *k));
}

std::optional<QString> ZintraProxyPlugin::_rs_hexStringFromData(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return QString::fromLatin1(bytesOf(sm4::hexFromBytes(view(*bytes))));
}

std::optional<QByteArray> ZintraProxyPlugin::_rs_dataFromHexString(const QString &text)
{
    const auto bytes = sm4::bytesFromHex(view(text.toLatin1()));
    if (!bytes)
        return std::nullopt;
    return bytesOf(*bytes);
}

std::optional<QString> ZintraProxyPlugin::_rs_trimNullTerminatedUTF8StringFromData(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return QString();
    const auto text = sm4::trimAtZero(view(*bytes));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(bytesOf(*text));
}

void ZintraProxyPlugin::sm4Encrypt(const QVariant &args, const engine::MethodResult &result)
{
    const auto plain = nonEmptyText(args, proxychannel::key::plainText);
    const auto password = nonEmptyText(args, proxychannel::key::password);
    if (!plain || !password)
        return result.success(failure());
    const auto key = _rs_key16FromPassword(*password);
    const auto cipher = _rs_hexStringFromData(_rs_sm4EncryptECBWithPlain(plain->toUtf8(), key));
    if (!cipher)
        return result.success(failure());
    result.success(QVariantMap{{QLatin1String(proxychannel::reply::success), true},
                               {QLatin1String(proxychannel::reply::cipherHex), *cipher}});
}

void ZintraProxyPlugin::sm4Decrypt(const QVariant &args, const engine::MethodResult &result)
{
    const auto cipherHex = nonEmptyText(args, proxychannel::key::cipherHex);
    const auto password = nonEmptyText(args, proxychannel::key::password);
    if (!cipherHex || !password)
        return result.success(failure());
    const auto cipher = _rs_dataFromHexString(*cipherHex);
    if (!cipher)
        return result.success(failure());
    const auto plain = _rs_trimNullTerminatedUTF8StringFromData(_rs_sm4DecryptECBWithCipher(cipher, _rs_key16FromPassword(*password)));
    if (!plain)
        return result.success(failure());
    result.success(QVariantMap{{QLatin1String(proxychannel::reply::success), true},
                               {QLatin1String(proxychannel::reply::plain), *plain}});
}
