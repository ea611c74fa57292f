// The remote configuration document as a download gives it: a document is
// taken only when "status" or "result" is the number 1, a local-only key is
// never among what is stored, every stored entry is a "name" of "configs" in
// its order, and a value stored as text reads back as the value it was.
// Documents nested past the limit lose only their deep entries.
#include "fuzz_support.h"
#include "utils/remote_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using nlohmann::json;

namespace {

bool isOne(const json &document, const char *key)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_number() && *it == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the download reads it: an entry nested too deep is left out, the rest kept.
    const std::optional<json> parsed = RemoteConfig::parseDocument(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!parsed)
        return 0;
    const json &document = *parsed;
    const RemoteConfig::Reading reading = RemoteConfig::read(document);
    if (reading.outcome == RemoteConfig::Reading::Refused) {
        if (!reading.entries.isEmpty())
            std::abort();
        return 0;
    }
    if (!document.is_object() || (!isOne(document, "status") && !isOne(document, "result")))
        std::abort();
    if ((reading.outcome == RemoteConfig::Reading::Malformed) == reading.error.isEmpty())
        std::abort();

    const QStringList localOnly = RemoteConfig::localOnlyKeys();
    const json &configs = document.at("configs");
    size_t next = 0;
    for (const auto &[key, text] : reading.entries) {
        if (localOnly.contains(key))
            std::abort();
        // The entry's source is a later element of "configs" with that name.
        const json *source = nullptr;
        for (; next < configs.size(); ++next) {
            const json &entry = configs.at(next);
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string()
                && QString::fromStdString(entry["name"].get<std::string>()) == key && entry.contains("value")
                && !entry["value"].is_null()) {
                source = &entry["value"];
                ++next;
                break;
            }
        }
        if (!source)
            std::abort();
        if (source->is_string()) {
            if (text.toStdString() != source->get<std::string>())
                std::abort();
        } else if (source->is_boolean()) {
            if (text != (source->get<bool>() ? QLatin1String("true") : QLatin1String("false")))
                std::abort();
        } else if (json::parse(text.toStdString(), nullptr, false) != *source) {
            std::abort();
        }
    }
    return 0;
}
