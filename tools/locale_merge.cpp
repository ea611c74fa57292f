// Merges the locale fragments assets/locales/<area>/<code>.json into one table
// per locale, assets/locales/<code>.json, at build time. Each area keeps its
// own fragment so that its keys are edited in one place.
//   locale_merge <output.json> <fragment.json>...
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

using Json = nlohmann::ordered_json;

static bool mergeInto(Json &target, const Json &source, const std::string &path, const std::string &file)
{
    for (const auto &[key, value] : source.items()) {
        const std::string keyPath = path.empty() ? key : path + "." + key;
        if (value.is_object() && target.contains(key) && target[key].is_object()) {
            if (!mergeInto(target[key], value, keyPath, file))
                return false;
        } else if (target.contains(key)) {
            std::cerr << "locale_merge: " << file << ": key \"" << keyPath << "\" is defined twice\n";
            return false;
        } else {
            target[key] = value;
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: locale_merge <output.json> <fragment.json>...\n";
        return 2;
    }
    Json merged = Json::object();
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        Json fragment;
        try {
            in >> fragment;
        } catch (const std::exception &e) {
            std::cerr << "locale_merge: " << argv[i] << ": " << e.what() << "\n";
            return 1;
        }
        if (!fragment.is_object()) {
            std::cerr << "locale_merge: " << argv[i] << ": not a JSON object\n";
            return 1;
        }
        if (!mergeInto(merged, fragment, "", argv[i]))
            return 1;
    }
    std::ofstream out(argv[1]);
    out << merged.dump(2) << "\n";
    return out ? 0 : 1;
}
