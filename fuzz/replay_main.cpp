// Runs a fuzz target over every file of its corpus, without libFuzzer, so that the normal test run
// keeps checking the properties on the inputs fuzzing has found.
#include "fuzzcheck.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int a = 1; a < argc; ++a) {
        const fs::path arg(argv[a]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (const auto &entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such corpus: %s\n", argv[0], argv[a]);
            return 2;
        }
    }
    if (inputs.empty()) {
        // An empty corpus would pass without checking anything.
        std::fprintf(stderr, "%s: corpus is empty\n", argv[0]);
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());

    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
            return 2;
        }
        const std::string name = path.string();
        fuzzcheck::currentInput() = name.c_str();
        // Copied to a buffer of exactly its size so that ASan sees any read past the end.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        static uint8_t none;
        try {
            LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: exception escaped on %s: %s\n", argv[0], name.c_str(), e.what());
            return 1;
        }
        fuzzcheck::currentInput() = nullptr;
    }
    std::printf("%zu inputs replayed, all properties hold\n", inputs.size());
    return 0;
}
