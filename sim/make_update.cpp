/*
 * Builds an update file from the make-update arguments. Each option is read into a name-to-value
 * map, then the required names and the numbers are checked and the payload image is read whole.
 * download::writeUpdateFile turns these into the file's bytes, which are written to OUT.part and
 * renamed onto OUT. Argument problems, including a refusal from writeUpdateFile, return 2, and
 * read or write failures return 1, each with `error` set.
 */
#include "sim/make_update.h"

#include "download/update_file.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace kestrova::sim {

int makeUpdate(const std::vector<std::string>& args, std::string& error)
{
    std::map<std::string, std::string> values;
    bool isProtected = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--protected") {
            isProtected = true;
            continue;
        }
        if (name != "--type" && name != "--firmware" && name != "--dataset" && name != "--payload" &&
            name != "-o" && name != "--block-size" && name != "--ram") {
            error = "unknown argument: " + name;
            return 2;
        }
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return 2;
        }
        // `++i` consumes the value. A second copy of any option, for example two -o, fails here
        // because emplace keeps the first and reports false.
        if (!values.emplace(name, args[++i]).second) {
            error = name + " is given twice";
            return 2;
        }
    }
    // --block-size and --ram are optional and fall back to the default block size and 0.
    for (const char* required : {"--type", "--firmware", "--dataset", "--payload", "-o"})
        if (!values.count(required)) {
            error = std::string(required) + " is missing";
            return 2;
        }
    const auto type = download::unitTypeCode(values["--type"]);
    if (!type) {
        error = "unknown device type: " + values["--type"];
        return 2;
    }
    // Absent returns the fallback. Empty text, a sign, trailing characters or an overflow fail, so
    // "240x" stops at 'x' and is refused. The range (16 to 240) is not checked here.
    const auto number = [&](const char* name, std::size_t fallback) -> std::optional<std::size_t> {
        const auto it = values.find(name);
        if (it == values.end()) return fallback;
        std::size_t v = 0;
        const auto& t = it->second;
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
            error = "bad " + std::string(name) + " " + t + ": a number";
            return std::nullopt;
        }
        return v;
    };
    const auto blockSize = number("--block-size", download::kDefaultBlockSize);
    if (!blockSize) return 2;
    const auto ram = number("--ram", 0);
    if (!ram) return 2;

    std::ifstream in(values["--payload"], std::ios::binary);
    if (!in) {
        error = "cannot read " + values["--payload"];
        return 1;
    }
    const std::vector<uint8_t> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() flags a read error; reaching the end of the image is not one.
    if (in.bad()) {
        error = "cannot read " + values["--payload"];
        return 1;
    }
    const auto file = download::writeUpdateFile(
        {*type, values["--firmware"], values["--dataset"], payload, *blockSize, *ram, isProtected}, error);
    // writeUpdateFile has already put its reason in `error`.
    if (!file) return 2;

    // Written beside the target and renamed, so a failed write leaves no half file.
    const std::string out = values["-o"];
    // The ".part" file sits in the same directory, so the rename stays on one filesystem.
    const std::string temp = out + ".part";
    {
        std::ofstream os(temp, std::ios::binary | std::ios::trunc);
        os.write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
        // close() flushes, so checking the stream after it also catches errors from the final
        // write.
        os.close();
        if (!os) {
            std::remove(temp.c_str());
            error = "cannot write " + out;
            return 1;
        }
    }
    // On this platform rename replaces an existing OUT in one step. On failure the partial file is
    // removed and OUT is left as it was.
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot write " + out;
        return 1;
    }
    return 0;
}

}  // namespace kestrova::sim
