// skeln-compare: compares two PNG images the way the tests compare rendered frames,
// and leaves the evidence of a difference for a person to look at.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"
#include "Host.h"
#include "ImageCompare.h"

namespace {

// Scripts tell the three outcomes apart by these codes.
constexpr int kExitSame = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitBadInput = 2;  // bad command line or an image that cannot be read

const char* const kHelp =
    "usage: skeln-compare EXPECTED.png ACTUAL.png [--tolerance N] [--evidence DIR] [--name NAME]\n"
    "\n"
    "Compares two images on their colours weighted by coverage. Exits 0 when no channel differs by\n"
    "more than the tolerance, 1 when the images differ (sizes or pixels), 2 when an image cannot be read.\n"
    "A difference leaves NAME.actual.png and NAME.diff.png (differences in red) in the evidence folder.\n"
    "\n"
    "options:\n"
    "  --tolerance N   largest channel difference accepted, 0..255 (default 3)\n"
    "  --evidence DIR  where the evidence goes (default: " SKELN_EVIDENCE_DIR ")\n"
    "  --name NAME     the evidence's name (default: ACTUAL's file name without .png)\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// errno is cleared first so that an ERANGE left by an earlier call is not mistaken for this one.
int parseTolerance(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // This rejects an empty text, trailing characters ("3x"), overflow and anything outside
    // 0..255, such as "-1".
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > 255)
        throw UsageError("--tolerance expects a whole number from 0 to 255, got \"" + text + "\"");
    return static_cast<int>(v);
}

// The file name without its folder and without a final ".png".
std::string stem(const std::string& path) {
    // Both slash kinds count as folder separators.
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For example, "out/frame.png" gives "frame". A bare ".png" is kept whole, because the name
    // must be longer than the suffix.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    // An empty name, as from "dir/", falls back to "image".
    return name.empty() ? "image" : name;
}

}  // namespace

int main(int argc, char** argv) {
    skeln::removeTemporariesOnSignals();
    std::vector<std::string> files;
    int tolerance = skeln::kImageTolerance;
    std::string evidenceDir = SKELN_EVIDENCE_DIR, name;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Consumes the following argument as this option's value, or throws when the option is
            // last.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw UsageError(arg + " needs a value");
                return argv[++i];
            };
            // --help wins wherever it appears and exits 0 at once.
            if (arg == "--help" || arg == "-h") {
                std::fputs(kHelp, stdout);
                return kExitSame;
            } else if (arg == "--tolerance") {
                tolerance = parseTolerance(value());
            } else if (arg == "--evidence") {
                evidenceDir = value();
            } else if (arg == "--name") {
                name = value();
                // The name becomes a file name inside the evidence folder, so separators, "." and
                // ".." are refused.
                if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
                    throw UsageError("--name expects a plain file name, got \"" + name + "\"");
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw UsageError("unknown option " + arg);
            } else {
                files.push_back(arg);
            }
        }
        if (files.size() != 2) throw UsageError("expected two images, EXPECTED.png and ACTUAL.png");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "skeln-compare: %s\n%s", e.what(), kHelp);
        return kExitBadInput;
    }
    // The default evidence name comes from ACTUAL, not from EXPECTED.
    if (name.empty()) name = stem(files[1]);

    skeln::Image expected, actual;
    try {
        expected = skeln::readImage(files[0]);
        actual = skeln::readImage(files[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skeln-compare: %s\n", e.what());
        return kExitBadInput;
    }

    // The comparison line is printed in every case, before deciding whether evidence is needed.
    const skeln::ImageComparison result = skeln::compareImages(expected, actual, tolerance);
    std::printf("%s\n", result.describe().c_str());
    if (result.matches()) return kExitSame;
    // Failing to write the evidence is reported, but the exit code still says the images differ.
    try {
        const skeln::ImageEvidence evidence =
            skeln::writeImageEvidence(evidenceDir, name, expected, actual, tolerance);
        std::printf("%s", evidence.describe().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skeln-compare: %s\n", e.what());
    }
    // stdout is flushed explicitly so the evidence report is out before the process ends.
    std::fflush(stdout);
    return kExitDiffer;
}
