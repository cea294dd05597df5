/*
 * Caches host suites behind one accessor per Slot, each accessor generated by the macro below.
 * acquire looks up the slot's name and version in kSuiteNames, asks the basic suite only on the
 * slot's first request, keeps the pointer in suites_ and appends the slot to order_.
 * ReleaseAllSuites walks order_ backwards, so suites go back in the reverse of their acquisition,
 * and the destructor calls it. The cache members are mutable so that the const accessors can fill
 * them.
 */
#include "AEGP_SuiteHandler.h"

namespace {

// Passed unchanged to both AcquireSuite and ReleaseSuite, so a slot is released under exactly the
// name and version it was acquired with.
struct SuiteName {
    const char* name;
    A_long version;
};

// Indexed by AEGP_SuiteHandler::Slot.
const SuiteName kSuiteNames[] = {
    {kPFANSISuite, kPFANSISuiteVersion1},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion7},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion9},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion2},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1},
    {kPFPathQuerySuite, kPFPathQuerySuiteVersion1},
    {kPFPathDataSuite, kPFPathDataSuiteVersion1},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion6},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion7},
    {kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion5},
    {kPFHandleSuite, kPFHandleSuiteVersion2},
    {kAEGPIterateSuite, kAEGPIterateSuiteVersion1},
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
    {kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1},
};
// Slot is private, so the count is written out; it equals NUM_SLOTS, and entries must stay in the
// Slot enum's order because acquire indexes this table by slot value.
static_assert(sizeof(kSuiteNames) / sizeof(kSuiteNames[0]) == 22, "one name per slot");

}  // namespace

// Checking here lets acquire and ReleaseAllSuites call through basic_ with no null test; the error
// is thrown as a bare PF_Err, not a std::exception.
AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {
    if (!basic_) throw static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
}

AEGP_SuiteHandler::~AEGP_SuiteHandler() { ReleaseAllSuites(); }

void AEGP_SuiteHandler::ReleaseAllSuites() {
    while (numAcquired_ > 0) {
        // Decrementing first pops the latest acquisition: with STREAM7 then MASK6 acquired, MASK6
        // is released before STREAM7.
        const Slot slot = order_[--numAcquired_];
        basic_->ReleaseSuite(kSuiteNames[slot].name, kSuiteNames[slot].version);
        // Clearing the cache makes a later request acquire the suite again instead of returning a
        // released pointer.
        suites_[slot] = nullptr;
    }
}

const void* AEGP_SuiteHandler::acquire(Slot slot) const {
    // A cache hit skips the host, so each slot costs one host acquisition between releases; this
    // also keeps numAcquired_ within the NUM_SLOTS entries of order_.
    if (suites_[slot]) return suites_[slot];
    const void* suite = nullptr;
    const A_Err err = basic_->AcquireSuite(kSuiteNames[slot].name, kSuiteNames[slot].version, &suite);
    if (err != PF_Err_NONE || !suite) {
        // A host that handed out a suite together with an error still counts it as acquired.
        if (suite) basic_->ReleaseSuite(kSuiteNames[slot].name, kSuiteNames[slot].version);
        throw static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    }
    suites_[slot] = suite;
    order_[numAcquired_++] = slot;
    return suite;
}

// Each accessor casts the cached pointer to its record type, which is right only while the slot's
// table entry names the suite that type describes.
#define SKELN_SUITE_ACCESSOR(Type, Name, SlotName) \
    const Type* AEGP_SuiteHandler::Name() const { return static_cast<const Type*>(acquire(SlotName)); }

SKELN_SUITE_ACCESSOR(PF_ANSICallbacksSuite1, ANSICallbacksSuite1, ANSI1)
SKELN_SUITE_ACCESSOR(PF_ParamUtilsSuite3, ParamUtilsSuite3, PARAM_UTILS3)
SKELN_SUITE_ACCESSOR(AEGP_PFInterfaceSuite1, PFInterfaceSuite1, PF_INTERFACE1)
SKELN_SUITE_ACCESSOR(AEGP_StreamSuite7, StreamSuite7, STREAM7)
SKELN_SUITE_ACCESSOR(AEGP_StreamSuite9, StreamSuite9, STREAM9)
SKELN_SUITE_ACCESSOR(AEGP_DynamicStreamSuite2, DynamicStreamSuite2, DYN_STREAM2)
SKELN_SUITE_ACCESSOR(AEGP_EffectSuite2, EffectSuite2, EFFECT2)
SKELN_SUITE_ACCESSOR(AEGP_EffectSuite3, EffectSuite3, EFFECT3)
SKELN_SUITE_ACCESSOR(AEGP_UtilitySuite7, UtilitySuite7, UTILITY7)
SKELN_SUITE_ACCESSOR(PF_ColorParamSuite1, ColorParamSuite1, COLOR_PARAM1)
SKELN_SUITE_ACCESSOR(PF_PathQuerySuite1, PathQuerySuite1, PATH_QUERY1)
SKELN_SUITE_ACCESSOR(PF_PathDataSuite1, PathDataSuite1, PATH_DATA1)
SKELN_SUITE_ACCESSOR(AEGP_MaskSuite6, MaskSuite6, MASK6)
SKELN_SUITE_ACCESSOR(AEGP_MaskSuite7, MaskSuite7, MASK7)
SKELN_SUITE_ACCESSOR(AEGP_MaskOutlineSuite5, MaskOutlineSuite5, MASK_OUTLINE5)
SKELN_SUITE_ACCESSOR(PF_HandleSuite2, HandleSuite2, HANDLE2)
SKELN_SUITE_ACCESSOR(AEGP_IterateSuite1, IterateSuite1, ITERATE1)
SKELN_SUITE_ACCESSOR(PF_WorldSuite2, WorldSuite2, WORLD2)
SKELN_SUITE_ACCESSOR(PF_Iterate8Suite1, Iterate8Suite1, ITERATE8_1)
SKELN_SUITE_ACCESSOR(PF_iterate16Suite1, Iterate16Suite1, ITERATE16_1)
SKELN_SUITE_ACCESSOR(PF_iterateFloatSuite1, IterateFloatSuite1, ITERATE_FLOAT1)
SKELN_SUITE_ACCESSOR(PF_WorldTransformSuite1, WorldTransformSuite1, WORLD_TRANSFORM1)

#undef SKELN_SUITE_ACCESSOR
