// The Windows build is made on Windows only; what it is made of is checked
// on every system: the vcpkg manifest against the project, the Windows
// presets against the vcpkg toolchain and the scripts that name them, and
// the installer's file name (cmake/Packaging.cmake) against what the
// self-update takes from a release and names its download.

#include "base/read_file.h"
#include "update/installer_file.h"
#include "update/release_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSourceDir = MURMO_SOURCE_DIR;
constexpr const char* kVcpkgToolchain = "$env{VCPKG_ROOT}/scripts/buildsystems/vcpkg.cmake";

std::string read_text(const fs::path& file) { return murmo::base::read_file(file).value_or(""); }

json read_json(const fs::path& file) {
    const json parsed = json::parse(read_text(file), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << file << " is not JSON";
    return parsed;
}

// The presets of one kind by name, each with what it inherits filled in:
// its own fields first, then those of its parents in order; cacheVariables
// are merged the same way.
std::map<std::string, json> resolved_presets(const json& all, const std::string& kind) {
    std::map<std::string, json> own;
    for (const json& preset : all.value(kind, json::array())) own[preset.at("name").get<std::string>()] = preset;
    std::map<std::string, json> done;
    std::function<json(const std::string&)> resolve = [&](const std::string& name) -> json {
        if (const auto it = done.find(name); it != done.end()) return it->second;
        json result = own.at(name);
        json parents = result.value("inherits", json::array());
        if (parents.is_string()) parents = json::array({parents});
        for (const json& parent_name : parents) {
            const json parent = resolve(parent_name.get<std::string>());
            for (const auto& [key, value] : parent.items()) {
                if (key == "name" || key == "hidden" || key == "inherits" || key == "displayName") continue;
                if (key == "cacheVariables") {
                    json merged = value;
                    const json own_variables = result.value("cacheVariables", json::object());
                    for (const auto& [variable, setting] : own_variables.items()) merged[variable] = setting;
                    result["cacheVariables"] = merged;
                } else if (!result.contains(key)) {
                    result[key] = value;
                }
            }
        }
        return done[name] = result;
    };
    std::map<std::string, json> out;
    for (const auto& [name, preset] : own) out[name] = resolve(name);
    return out;
}

bool for_windows_hosts(const json& preset) {
    return preset.value("condition", json::object()) ==
           json({{"type", "equals"}, {"lhs", "${hostSystemName}"}, {"rhs", "Windows"}});
}

std::string cache_variable(const json& preset, const std::string& name) {
    const json variables = preset.value("cacheVariables", json::object());
    if (!variables.contains(name)) return {};
    const json& value = variables.at(name);
    return value.is_string() ? value.get<std::string>() : value.value("value", std::string());
}

std::vector<fs::path> windows_scripts() {
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "scripts")) {
        if (entry.path().extension() == ".ps1") scripts.push_back(entry.path());
    }
    return scripts;
}

} // namespace

TEST(WindowsRecipe, VcpkgManifestIsThisProjectAtItsVersion) {
    const json manifest = read_json(kSourceDir / "vcpkg.json");
    EXPECT_EQ(manifest.value("name", ""), "murmo");
    EXPECT_EQ(manifest.value("version", ""), MURMO_PROJECT_VERSION);
}

TEST(WindowsRecipe, WindowsPresetsUseTheVcpkgToolchainAndShowOnWindowsOnly) {
    const json presets = read_json(kSourceDir / "CMakePresets.json");
    const auto configure = resolved_presets(presets, "configurePresets");
    int windows = 0;
    for (const auto& [name, preset] : configure) {
        if (preset.value("hidden", false)) continue;
        const bool named_windows = name.rfind("windows", 0) == 0;
        EXPECT_EQ(for_windows_hosts(preset), named_windows) << name;
        if (!named_windows) continue;
        ++windows;
        EXPECT_EQ(cache_variable(preset, "CMAKE_TOOLCHAIN_FILE"), kVcpkgToolchain) << name;
        EXPECT_FALSE(cache_variable(preset, "VCPKG_TARGET_TRIPLET").empty()) << name;
        // The sanitizers are GCC's and Clang's (cmake/ProjectOptions.cmake).
        EXPECT_NE(cache_variable(preset, "MURMO_SANITIZE"), "ON") << name;
    }
    EXPECT_GE(windows, 2);
    // A build or test preset of a Windows build is hidden elsewhere too.
    for (const char* kind : {"buildPresets", "testPresets"}) {
        for (const auto& [name, preset] : resolved_presets(presets, kind)) {
            const std::string of = preset.value("configurePreset", "");
            ASSERT_TRUE(configure.count(of)) << kind << " " << name << " names no configure preset " << of;
            EXPECT_EQ(for_windows_hosts(preset), for_windows_hosts(configure.at(of))) << kind << " " << name;
        }
    }
}

TEST(WindowsRecipe, ScriptsNameWindowsPresetsAndTheirBuildFolders) {
    const json presets = read_json(kSourceDir / "CMakePresets.json");
    const std::map<std::string, std::map<std::string, json>> kinds{
        {"configure", resolved_presets(presets, "configurePresets")},
        {"build", resolved_presets(presets, "buildPresets")},
        {"test", resolved_presets(presets, "testPresets")},
    };
    const std::regex use(R"((cmake|ctest)\s+(--build\s+)?--preset\s+([A-Za-z0-9_-]+))");
    const std::regex folder(R"(build\\(windows-[A-Za-z0-9_-]+))");
    const auto scripts = windows_scripts();
    ASSERT_FALSE(scripts.empty());
    for (const fs::path& script : scripts) {
        const std::string text = read_text(script);
        int uses = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), use), end; it != end; ++it, ++uses) {
            const std::string kind = (*it)[1] == "ctest" ? "test" : (*it)[2].matched ? "build" : "configure";
            const std::string name = (*it)[3];
            const auto& of_kind = kinds.at(kind);
            ASSERT_TRUE(of_kind.count(name)) << script.filename() << " uses the " << kind << " preset " << name;
            EXPECT_TRUE(for_windows_hosts(of_kind.at(name))) << script.filename() << ": " << name;
        }
        // Each script builds through presets; the part they share builds nothing.
        if (script.filename() != "windows-env.ps1") {
            EXPECT_GT(uses, 0) << script.filename() << " names no preset";
        }
        for (std::sregex_iterator it(text.begin(), text.end(), folder), end; it != end; ++it) {
            const std::string name = (*it)[1];
            ASSERT_TRUE(kinds.at("configure").count(name)) << script.filename() << ": build\\" << name;
            EXPECT_EQ(kinds.at("configure").at(name).value("binaryDir", ""), "${sourceDir}/build/${presetName}")
                << name;
        }
    }
}

TEST(WindowsRecipe, InstallerIsTheAssetTheSelfUpdateTakesAndNamesItsDownloadSo) {
    const std::string installer = std::string(MURMO_WINDOWS_INSTALLER_NAME) + ".exe";
    const std::string tag = std::string("v") + MURMO_PROJECT_VERSION;
    const std::string base = "https://releases.example/download/" + tag + "/";
    const json release = {
        {"tag_name", tag},
        {"assets",
         json::array({
             {{"name", "murmo.exe"}, {"browser_download_url", base + "murmo.exe"}},
             {{"name", std::string("murmo_") + MURMO_PROJECT_VERSION + "_amd64.deb"},
              {"browser_download_url", base + "murmo.deb"}},
             {{"name", installer}, {"browser_download_url", base + installer}},
         })},
    };
    const auto info =
        murmo::update::read_release_answer(release, "0.0.1", {murmo::update::InstallerFormat::windows_setup, {}});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->asset_name, installer);

    // Named after the address when it ends in the installer's name, after the
    // release's version when it does not (a redirecting address).
    for (const std::string& url : {info->download_url, base + "latest?download=1"}) {
        EXPECT_EQ(murmo::update::update_download_filename(url, info->latest_version,
                                                          murmo::update::InstallerFormat::windows_setup),
                  installer)
            << url;
    }
}
