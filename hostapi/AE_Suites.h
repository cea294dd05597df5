// The host suites, acquired from the basic suite by exact name and version.
// Each record lists the operations of that suite that the effect calls.
#pragma once

#include "AE_Effect.h"

extern "C" {

// ---- names and versions ------------------------------------------------------
#define kPFANSISuite "PF ANSI Suite"
// Each name and version pair goes unchanged to AcquireSuite and later to ReleaseSuite, and both
// must match exactly, so two versions of one suite, such as the stream suite's 7 and 9, are
// separate acquisitions.
#define kPFANSISuiteVersion1 1
#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3
#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion7 7
#define kAEGPStreamSuiteVersion9 9
#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion2 2
#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion2 2
#define kAEGPEffectSuiteVersion3 3
#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion7 7
// Spelled with no space before Suite, unlike the other names; the string must stay exactly as
// written to match.
#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1
#define kPFPathQuerySuite "PF Path Query Suite"
#define kPFPathQuerySuiteVersion1 1
#define kPFPathDataSuite "PF Path Data Suite"
#define kPFPathDataSuiteVersion1 1
#define kAEGPLayerMaskSuite "AEGP Layer Mask Suite"
#define kAEGPLayerMaskSuiteVersion6 6
#define kAEGPLayerMaskSuiteVersion7 7
#define kAEGPMaskOutlineSuite "AEGP Mask Outline Suite"
#define kAEGPMaskOutlineSuiteVersion5 5
#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2
#define kAEGPIterateSuite "AEGP Iterate Suite"
#define kAEGPIterateSuiteVersion1 1
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2
#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion1 1
#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1
#define kPFWorldTransformSuite "PF World Transform Suite"
#define kPFWorldTransformSuiteVersion1 1

// ---- value records -------------------------------------------------------------
enum { AEGP_MaskStream_OUTLINE = 400 };
// Values for the time_mode argument of AEGP_GetNewStreamValue, which reads timePT in the chosen
// time.
enum { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };
// Values for one_flag of AEGP_SetDynamicStreamFlag, which sets or clears one flag per call as setB
// says.
enum { AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0, AEGP_DynStreamFlag_HIDDEN = 2 };

// Double-precision channels in the same alpha-first order as PF_Pixel and PF_PixelFloat.
struct AEGP_ColorVal { A_FpLong alpha, red, green, blue; };

// Untagged: only the member matching the stream that was read holds a value, the outline handle
// for a mask outline stream, the colour for a colour stream, one_d for a one-dimensional one, so
// the reader must know which stream it asked for.
union AEGP_StreamVal2 {
    AEGP_MaskOutlineValH mask;
    AEGP_ColorVal color;
    A_FpLong one_d;
};
struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;  // set by the host when it returned a value
    AEGP_StreamVal2 val;
};

// A feather point is placed by segment and fraction: segment 2 with segment_sF 0.5 sits halfway
// along segment 2 of the outline.
struct AEGP_MaskFeather {
    A_long segment;       // segment index along the outline
    A_FpLong segment_sF;  // fraction along that segment, 0..1
    A_FpLong radiusF;     // may be negative
    A_FpShort ui_corner_angleF;
    A_FpShort tensionF;
    A_long interp;
    A_long type;
};

// ---- suites ------------------------------------------------------------------
struct PF_ANSICallbacksSuite1 {
    // Takes no buffer size, so the formatted text must fit its destination, such as the 256
    // characters of PF_OutData::return_msg; it has the signature of
    // PF_UtilCallbacks::ansi.sprintf.
    A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_ParamUtilsSuite3 {
    // param_index counts in the same PF_ParamIndex space as add_param and
    // PF_UserChangedParamExtra; defP is only read.
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const PF_ParamDef* defP);
};

struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
    // The effect reference it returns is what AEGP_GetNewEffectStreamByIndex takes to reach a
    // parameter's stream, and it pairs with AEGP_DisposeEffect of the effect suite.
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH* effectPH);
};

// Versions 7 and 9 have the same record; the host registers both.
struct AEGP_StreamSuite {
    // Calls taking an AEGP_PluginID take it first; the streams from the two GetNew calls pair with
    // AEGP_DisposeStream.
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID aegp_plugin_id, AEGP_EffectRefH effect_refH,
                                            PF_ParamIndex param_index, AEGP_StreamRefH* streamPH);
    A_Err (*AEGP_GetNewMaskStream)(AEGP_PluginID aegp_plugin_id, AEGP_MaskRefH mask_refH,
                                   A_long which_stream, AEGP_StreamRefH* mask_streamPH);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
    // Fills valueP with the stream's value at timePT, read in the time that time_mode selects; the
    // filled value pairs with AEGP_DisposeStreamValue.
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,
                                    A_long time_mode, const A_Time* timePT,
                                    A_Boolean pre_expressionB, AEGP_StreamValue2* valueP);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,
                                 AEGP_StreamValue2* valueP);
};
// Both typedefs name one struct, so StreamSuite7() and StreamSuite9() return the same type while
// staying separate acquisitions under different versions.
typedef AEGP_StreamSuite AEGP_StreamSuite7;
typedef AEGP_StreamSuite AEGP_StreamSuite9;

struct AEGP_DynamicStreamSuite2 {
    A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH streamH, A_long one_flag,
                                       A_Boolean undoableB, A_Boolean setB);
    // Reads all flags at once into flagsP, where setting takes one flag per call.
    A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH streamH, A_long* flagsP);
};

// Versions 2 and 3.
struct AEGP_EffectSuite {
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect_refH);
};
// As with the stream suite, versions 2 and 3 share one record.
typedef AEGP_EffectSuite AEGP_EffectSuite2;
typedef AEGP_EffectSuite AEGP_EffectSuite3;

struct AEGP_UtilitySuite7 {
    // The two calls bracket a set of changes; only the start takes the group's name.
    A_Err (*AEGP_StartUndoGroup)(const A_char* undo_nameZ);
    A_Err (*AEGP_EndUndoGroup)(void);
};

struct PF_ColorParamSuite1 {
    // Gives a colour parameter's value as float channels, where PF_ColorDef holds 8-bit ones.
    PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef* color_defP,
                                                   PF_PixelFloat* fp_colorP);
};

struct PF_PathQuerySuite1 {
    // unique_id comes from PF_PathDef::path_id, and the three time arguments have the types of
    // PF_InData's current_time, time_step and time_scale. A checked-out path is handed back with
    // PF_CheckinPath, changedB saying whether it was edited.
    PF_Err (*PF_CheckoutPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time,
                              A_long time_step, A_u_long time_scale, PF_PathOutlinePtr* pathPP);
    PF_Err (*PF_CheckinPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean changedB,
                             PF_PathOutlinePtr pathP);
};

struct PF_PathDataSuite1 {
    // Every call takes a path obtained from PF_CheckoutPath.
    PF_Err (*PF_PathIsOpen)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_Boolean* openPB);
    PF_Err (*PF_PathNumSegments)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long* num_segmentsPL);
    PF_Err (*PF_PathVertexInfo)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_pointL,
                                PF_PathVertex* vertexP);
    // Length queries run in order: PF_PathPrepareSegLength fills a preparation for one segment,
    // the Get and Eval calls take it by address, and PF_PathCleanupSegLength ends it.
    PF_Err (*PF_PathPrepareSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                      A_long frequencyL, PF_PathSegPrepPtr* lengthPrepPP);
    PF_Err (*PF_PathGetSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                  PF_PathSegPrepPtr* lengthPrepP0, PF_FpLong* lengthPF);
    // Evaluates the point at distance lengthF along segment which_segL into x and y; the Deriv1
    // form also returns the first derivative there.
    PF_Err (*PF_PathEvalSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                                   PF_PathSegPrepPtr* lengthPrepPP0, A_long which_segL, PF_FpLong lengthF,
                                   PF_FpLong* x, PF_FpLong* y);
    PF_Err (*PF_PathEvalSegLengthDeriv1)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                                         PF_PathSegPrepPtr* lengthPrepPP0, A_long which_segL,
                                         PF_FpLong lengthF, PF_FpLong* x, PF_FpLong* y,
                                         PF_FpLong* deriv1x, PF_FpLong* deriv1y);
    PF_Err (*PF_PathCleanupSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                      PF_PathSegPrepPtr* lengthPrepPP);
};

// Versions 6 and 7.
struct AEGP_MaskSuite {
    // A mask reference from AEGP_GetLayerMaskByIndex pairs with AEGP_DisposeMask; AEGP_GetMaskID
    // gives its AEGP_MaskIDVal.
    A_Err (*AEGP_GetLayerNumMasks)(AEGP_LayerH aegp_layerH, A_long* num_masksPL);
    A_Err (*AEGP_GetLayerMaskByIndex)(AEGP_LayerH aegp_layerH, A_long mask_indexL, AEGP_MaskRefH* maskPH);
    A_Err (*AEGP_DisposeMask)(AEGP_MaskRefH mask_refH);
    A_Err (*AEGP_GetMaskID)(AEGP_MaskRefH mask_refH, AEGP_MaskIDVal* id_valP);
};
typedef AEGP_MaskSuite AEGP_MaskSuite6;
typedef AEGP_MaskSuite AEGP_MaskSuite7;

struct AEGP_MaskOutlineSuite5 {
    // Works on the outline handle held in AEGP_StreamVal2::mask; feathers are read one at a time,
    // up to the count AEGP_GetMaskOutlineNumFeathers gives.
    A_Err (*AEGP_GetMaskOutlineNumFeathers)(AEGP_MaskOutlineValH mask_outlineH, A_long* num_feathersPL);
    A_Err (*AEGP_GetMaskOutlineFeatherInfo)(AEGP_MaskOutlineValH mask_outlineH, A_long which_featherL,
                                            AEGP_MaskFeather* featherP);
};

struct PF_HandleSuite2 {
    // Same new and dispose signatures as in PF_UtilCallbacks; the lock call yields a pointer to
    // the handle's bytes, paired with unlock.
    PF_Handle (*host_new_handle)(A_u_long size);
    void* (*host_lock_handle)(PF_Handle pf_handle);
    void (*host_unlock_handle)(PF_Handle pf_handle);
    void (*host_dispose_handle)(PF_Handle pf_handle);
    A_u_long (*host_get_handle_size)(PF_Handle pf_handle);
};

// refconPV reaches the callback unchanged; i says which of iterationsL calls this is and
// thread_indexL which thread runs it.
typedef A_Err (*AEGP_IterateGenericFunc)(void* refconPV, A_long thread_indexL, A_long i, A_long iterationsL);
struct AEGP_IterateSuite1 {
    A_Err (*AEGP_GetNumThreads)(A_long* num_threadsPL);
    A_Err (*AEGP_IterateGeneric)(A_long iterationsL, void* refconPV, AEGP_IterateGenericFunc fn_func);
};

struct PF_WorldSuite2 {
    // pixel_format is one of the codes in PixelFormats.h; worldP is filled in here and later given
    // to PF_DisposeWorld.
    PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL, PF_Boolean clear_pixB,
                          PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
    PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
    // Reads a world's format, the key that findPixelFormat in PixelFormats.h takes.
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};

// The three pixel callbacks differ only in pixel type; x and y place the pixel and refcon is what
// was passed to iterate.
typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
typedef PF_Err (*PF_IteratePixelFloatFunc)(void* refcon, A_long x, A_long y, PF_PixelFloat* in,
                                           PF_PixelFloat* out);

// The record to use for a frame is the one kPixelFormats names as iterateSuite for its format;
// area limits the pixels visited, and refcon is passed through to pix_fn.
struct PF_Iterate8Suite1 {
    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
};
struct PF_iterate16Suite1 {
    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
};
struct PF_iterateFloatSuite1 {
    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn,
                      PF_EffectWorld* dst);
};

struct PF_WorldTransformSuite1 {
    // Copies src_rec of src_world to dest_x, dest_y in dst_world, combined as comp_mode sets, with
    // mask_world0 as the mask.
    PF_Err (*transfer_rect)(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                            const PF_Rect* src_rec, const PF_EffectWorld* src_world,
                            const PF_CompositeMode* comp_mode, const PF_MaskWorld* mask_world0,
                            A_long dest_x, A_long dest_y, PF_EffectWorld* dst_world);
};

}  // extern "C"
