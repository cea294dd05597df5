// The suites the substitute host serves, by name and version, and the basic
// suite that hands them out. The calls themselves are in the Suite*.cpp files
// by family; SuiteCall.h holds the preamble they share.
#include <cstdio>
#include <cstring>

#include "SuiteCall.h"

namespace skeln {

namespace {

// The basic suite's code for a suite it does not have.
constexpr A_Err kSuiteNotFound = 0x53214664;  // 'S!Fd'

// Maps a suite name and version to the function table handed to the plug-in.
struct SuiteEntry {
    const char* name;
    A_long version;
    const void* suite;
};
// A name may appear once per version. A lookup needs an exact match on both name and version, so
// no nearest version is ever substituted.
const SuiteEntry kSuites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1, &kANSISuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &kParamUtilsSuite},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPFInterfaceSuite},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &kStreamSuite7},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion9, &kStreamSuite9},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, &kDynamicStreamSuite},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &kEffectSuite2},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &kEffectSuite3},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &kUtilitySuite},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorParamSuite},
    {kPFPathQuerySuite, kPFPathQuerySuiteVersion1, &kPathQuerySuite},
    {kPFPathDataSuite, kPFPathDataSuiteVersion1, &kPathDataSuite},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion6, &kMaskSuite6},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion7, &kMaskSuite7},
    {kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion5, &kMaskOutlineSuite},
    {kPFHandleSuite, kPFHandleSuiteVersion2, &kHandleSuite},
    {kAEGPIterateSuite, kAEGPIterateSuiteVersion1, &kIterateSuite},
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8Suite},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16Suite},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloatSuite},
    {kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1, &kWorldTransformSuite},
};

A_Err AcquireSuite(const char* name, A_long version, const void** suite) {
    return suiteCall("AcquireSuite", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        // The out pointer is cleared first, so every failure leaves the caller holding null.
        if (suite) *suite = nullptr;
        c.require([&] { return name && suite; });
        if (c.ok()) {
            // The plan can withhold a listed name and version even though the table has it.
            for (const auto& missing : h.plan.missingSuites)
                if (missing.first == name && missing.second == version) c.err = kSuiteNotFound;
        }
        if (c.ok()) {
            // The call fails unless the table search below finds a match and clears the error.
            c.err = kSuiteNotFound;
            for (const SuiteEntry& e : kSuites) {
                if (std::strcmp(e.name, name) == 0 && e.version == version) {
                    *suite = e.suite;
                    c.err = PF_Err_NONE;
                    // suitesOut counts the acquisitions still outstanding per name and version,
                    // while suitesAcquired counts them all.
                    ++h.suitesOut[SuiteKey{name, version}];
                    ++h.suitesAcquired;
                    break;
                }
            }
        }
        c.journal("%s v%d", name ? name : "(null)", version);
    });
}

A_Err ReleaseSuite(const char* name, A_long version) {
    return suiteCall("ReleaseSuite", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        if (c.require([&] { return name; })) {
            auto it = h.suitesOut.find(SuiteKey{name, version});
            // A release with no outstanding acquisition of that exact name and version is refused.
            if (it == h.suitesOut.end() || it->second == 0) {
                c.err = PF_Err_BAD_CALLBACK_PARAM;  // released more often than acquired
            } else {
                // An entry is removed when its count reaches zero, so suitesOut holds only suites
                // still out.
                if (--it->second == 0) h.suitesOut.erase(it);
                ++h.suitesReleased;
            }
        }
        c.journal("%s v%d", name ? name : "(null)", version);
    });
}

const SPBasicSuite kBasicSuite = {AcquireSuite, ReleaseSuite};

}  // namespace

// The table is static, so the pointer stays valid for the life of the program.
const SPBasicSuite* hostBasicSuite() { return &kBasicSuite; }

// Mask ids are looked up in the scene as doubles.
const Mask* findMask(const Host::Impl& h, uint32_t id) { return findMask(h.scene, double(id)); }

}  // namespace skeln
