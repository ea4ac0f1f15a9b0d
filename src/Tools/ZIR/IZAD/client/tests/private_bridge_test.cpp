/*
 * Checks how the client prepares a bridge of its own: it tells the kind of database from the
 * address, then finds the bridge program and its configuration file. The expected kinds are read
 * from a table file, while the searches run in temporary directories laid out like an installation
 * and a build tree. Both searches follow an order of preference, and a path named by the user that
 * can't be used is an error, not a reason to look further.
 */
#include "client/private_bridge.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace okt::duvovezar::rud::jdbc::client {
namespace {

using test_support::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// address_kinds.txt, the table the Python client's tests read too (its
// format is described there).
struct AddressKinds {
    // The text after "known: ", which the error for an unknown address must contain.
    std::string known;
    std::vector<std::pair<std::string, std::string>> kinds;  // address, kind
    std::vector<std::string> unknown;
};

AddressKinds read_address_kinds() {
    // The macro is a string literal with the path, which is why it can be joined to the message
    // below at compile time.
    std::ifstream in(IZAD_ADDRESS_KINDS);
    if (!in) {
        throw std::runtime_error("cannot read " IZAD_ADDRESS_KINDS);
    }
    AddressKinds table;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        if (line.starts_with("known: ")) {
            table.known = line.substr(std::string_view("known: ").size());
            continue;
        }
        // Fields are split at blanks, so an address can't contain one. A line with an address
        // alone gets an empty kind and lands among the known ones.
        std::istringstream fields(line);
        std::string address;
        std::string kind;
        fields >> address >> kind;
        if (kind == "unknown") {
            table.unknown.push_back(address);
        } else {
            table.kinds.emplace_back(address, kind);
        }
    }
    return table;
}

TEST(PrivateBridge, KindComesFromTheAddress) {
    const AddressKinds table = read_address_kinds();
    // Without this, an empty table would let the loop below pass with nothing checked.
    ASSERT_FALSE(table.kinds.empty());
    for (const auto& [url, kind] : table.kinds) {
        EXPECT_EQ(kind_of_address(url), kind) << url;
    }
}

TEST(PrivateBridge, UnknownSchemeIsAUsageErrorNamingTheKinds) {
    AddressKinds table = read_address_kinds();
    ASSERT_FALSE(table.known.empty());
    // The empty address is added here because the file can't hold it: empty lines are skipped.
    table.unknown.emplace_back("");
    for (const std::string& url : table.unknown) {
        // The message is checked as well as the type. An exception of another type is not caught
        // here and fails the test.
        try {
            static_cast<void>(kind_of_address(url));
            ADD_FAILURE() << "accepted " << url;
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr("cannot tell the kind of database from the address")) << url;
            EXPECT_THAT(e.what(), HasSubstr(table.known));
        }
    }
}

// Creates the parent directories, writes a stub script and returns its path. The stub only has to
// exist and be executable.
fs::path executable_file(const TempDir& dir, const fs::path& relative) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    const fs::path written = dir.write(relative.string(), "#!/bin/sh\n");
    // Replaces the file's permissions, giving its owner read, write and execute.
    fs::permissions(written, fs::perms::owner_all);
    return written;
}

TEST(PrivateBridge, ProgramIsTheNamedOneElseBesideTheClientElseInTheBuildTree) {
    const TempDir dir;
    const fs::path installed_client = executable_file(dir, "usr/bin/jdbc-bridge-client");
    const fs::path installed_bridge = executable_file(dir, "usr/bin/jdbc-bridge");
    const fs::path built_client = executable_file(dir, "build/src/Tools/ZIR/IZAD/client/jdbc-bridge-client");
    const fs::path built_bridge = executable_file(dir, "build/src/Tools/ZIR/IZAD/jdbc-bridge");
    const fs::path named = executable_file(dir, "opt/my-bridge");

    // The named program wins although another lies beside the client.
    EXPECT_EQ(find_bridge_program(named.string(), {installed_client, {}}), named);
    EXPECT_EQ(find_bridge_program(std::nullopt, {installed_client, {}}), installed_bridge);
    // Nothing lies beside the built client, so the bridge is found one directory up, as the build
    // tree has it.
    EXPECT_EQ(find_bridge_program(std::nullopt, {built_client, {}}), built_bridge);

    const fs::path missing = dir.path() / "nowhere" / "jdbc-bridge";
    try {
        static_cast<void>(find_bridge_program(missing.string(), {built_client, {}}));
        ADD_FAILURE() << "a missing program was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "bridge program not found [" + missing.string() + "]");
    }
    // Not executable is as good as missing.
    const fs::path plain = dir.write("plain-file", "");
    // The file exists but was written without the execute permission that the helper adds.
    EXPECT_THROW(static_cast<void>(find_bridge_program(plain.string(), {built_client, {}})), std::runtime_error);
}

TEST(PrivateBridge, ConfigurationIsTheNamedOneElseTheInstalledOneElseTheBuildTrees) {
    const TempDir dir;
    const fs::path built_bridge = executable_file(dir, "build/src/Tools/ZIR/IZAD/jdbc-bridge");
    const fs::path installed = dir.path() / "etc" / "izad.conf";
    const fs::path named = dir.write("named.conf", "");

    // Neither the installed nor the build tree's configuration exists yet. The steps below create
    // them one by one, so their order matters.
    EXPECT_EQ(find_bridge_config(named.string(), built_bridge, {{}, installed}), named);
    try {
        static_cast<void>(find_bridge_config(std::nullopt, built_bridge, {{}, installed}));
        ADD_FAILURE() << "no configuration at all was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("no bridge configuration found"));
        EXPECT_THAT(e.what(), HasSubstr(installed.string()));
    }
    // This is the top of the build tree, four levels above the directory that holds the bridge.
    const fs::path built = dir.write("build/jdbc-bridge.conf", "");
    EXPECT_EQ(find_bridge_config(std::nullopt, built_bridge, {{}, installed}), built);
    fs::create_directories(installed.parent_path());
    dir.write("etc/izad.conf", "");
    // The build tree's file is still there, so this shows that the installed one is preferred.
    EXPECT_EQ(find_bridge_config(std::nullopt, built_bridge, {{}, installed}), installed);

    const fs::path missing = dir.path() / "absent.conf";
    try {
        // Both other files exist by now, yet the search must not fall back to them when the named
        // one is missing.
        static_cast<void>(find_bridge_config(missing.string(), built_bridge, {{}, installed}));
        ADD_FAILURE() << "a missing named configuration was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "bridge configuration file not found [" + missing.string() + "]");
    }
}

}  // namespace
}  // namespace okt::duvovezar::rud::jdbc::client
