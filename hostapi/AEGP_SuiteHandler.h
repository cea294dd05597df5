// Scoped cache of host suites for one command: each suite is acquired from the
// basic suite on its first request, by exact name and version, and every suite
// acquired is released when the handler ends, on every path.
#pragma once

#include "AE_Suites.h"

class AEGP_SuiteHandler {
public:
    // Throws PF_Err_BAD_CALLBACK_PARAM when the host gives no basic suite.
    explicit AEGP_SuiteHandler(const SPBasicSuite* basic);
    ~AEGP_SuiteHandler();
    AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
    AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

    // Each throws PF_Err_BAD_CALLBACK_PARAM when the host cannot give the suite.
    const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() const;
    const PF_ParamUtilsSuite3* ParamUtilsSuite3() const;
    const AEGP_PFInterfaceSuite1* PFInterfaceSuite1() const;
    const AEGP_StreamSuite7* StreamSuite7() const;
    const AEGP_StreamSuite9* StreamSuite9() const;
    const AEGP_DynamicStreamSuite2* DynamicStreamSuite2() const;
    const AEGP_EffectSuite2* EffectSuite2() const;
    const AEGP_EffectSuite3* EffectSuite3() const;
    const AEGP_UtilitySuite7* UtilitySuite7() const;
    const PF_ColorParamSuite1* ColorParamSuite1() const;
    const PF_PathQuerySuite1* PathQuerySuite1() const;
    const PF_PathDataSuite1* PathDataSuite1() const;
    const AEGP_MaskSuite6* MaskSuite6() const;
    const AEGP_MaskSuite7* MaskSuite7() const;
    const AEGP_MaskOutlineSuite5* MaskOutlineSuite5() const;
    const PF_HandleSuite2* HandleSuite2() const;
    const AEGP_IterateSuite1* IterateSuite1() const;
    const PF_WorldSuite2* WorldSuite2() const;
    const PF_Iterate8Suite1* Iterate8Suite1() const;
    const PF_iterate16Suite1* Iterate16Suite1() const;
    const PF_iterateFloatSuite1* IterateFloatSuite1() const;
    const PF_WorldTransformSuite1* WorldTransformSuite1() const;

    // Releases every suite acquired so far; later requests acquire again.
    void ReleaseAllSuites();

private:
    enum Slot {
        ANSI1, PARAM_UTILS3, PF_INTERFACE1, STREAM7, STREAM9, DYN_STREAM2, EFFECT2, EFFECT3,
        UTILITY7, COLOR_PARAM1, PATH_QUERY1, PATH_DATA1, MASK6, MASK7, MASK_OUTLINE5, HANDLE2,
        ITERATE1, WORLD2, ITERATE8_1, ITERATE16_1, ITERATE_FLOAT1, WORLD_TRANSFORM1, NUM_SLOTS
    };
    const void* acquire(Slot slot) const;

    const SPBasicSuite* basic_;
    mutable const void* suites_[NUM_SLOTS] = {};
    mutable Slot order_[NUM_SLOTS] = {};  // acquisition order, released in reverse
    mutable int numAcquired_ = 0;
};

// Holds one suite for a scope. On failure it sets the host's display-error flag
// with a message (when out data is given) and throws PF_Err_MISSING_SUITE.
template <typename SuiteType>
class AEFX_SuiteScoper {
public:
    AEFX_SuiteScoper(const PF_InData* in_data, const char* name, A_long version,
                     PF_OutData* out_data = nullptr,
                     const char* err_msg = "Not able to acquire AEFX Suite.")
        : basic_(in_data ? in_data->pica_basicP : nullptr), name_(name), version_(version) {
        const void* suite = nullptr;
        if (!basic_ || basic_->AcquireSuite(name, version, &suite) != PF_Err_NONE || !suite) {
            if (suite && basic_) basic_->ReleaseSuite(name, version);
            basic_ = nullptr;
            if (out_data) {
                out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
                if (in_data && in_data->utils && in_data->utils->ansi.sprintf)
                    in_data->utils->ansi.sprintf(out_data->return_msg, "%s", err_msg);
            }
            throw static_cast<PF_Err>(PF_Err_MISSING_SUITE);
        }
        suite_ = static_cast<const SuiteType*>(suite);
    }
    ~AEFX_SuiteScoper() {
        if (basic_) basic_->ReleaseSuite(name_, version_);
    }
    AEFX_SuiteScoper(const AEFX_SuiteScoper&) = delete;
    AEFX_SuiteScoper& operator=(const AEFX_SuiteScoper&) = delete;

    const SuiteType* get() const { return suite_; }
    const SuiteType* operator->() const { return suite_; }

private:
    const SPBasicSuite* basic_;
    const char* name_;
    A_long version_;
    const SuiteType* suite_ = nullptr;
};
