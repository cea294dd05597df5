// The host's effect interface as the plug-in and the substitute host share it:
// records, codes and callbacks passed through the entry point.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
typedef uint8_t A_Boolean;
typedef int32_t A_Err;
typedef double A_FpLong;
typedef float A_FpShort;

typedef A_long PF_Err;
typedef A_Boolean PF_Boolean;
typedef A_long PF_Fixed;  // 16.16 fixed point
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_Cmd;
typedef A_long PF_PixelFormat;
typedef A_long PF_Quality;
typedef A_long PF_Field;
typedef A_long PF_ModeFlags;

// Opaque host objects: the plug-in only passes them back.
typedef struct PF_ProgressInfo* PF_ProgPtr;       // effect reference
typedef struct PF_PathOutline* PF_PathOutlinePtr;  // checked-out path
typedef struct PF_PathSegPrep* PF_PathSegPrepPtr;  // segment length preparation
typedef void** PF_Handle;
typedef struct AEGP_LayerOpaque* AEGP_LayerH;
typedef struct AEGP_MaskRefOpaque* AEGP_MaskRefH;
typedef struct AEGP_StreamRefOpaque* AEGP_StreamRefH;
typedef struct AEGP_EffectRefOpaque* AEGP_EffectRefH;
typedef struct AEGP_MaskOutlineOpaque* AEGP_MaskOutlineValH;
typedef A_long AEGP_PluginID;
typedef A_u_long AEGP_MaskIDVal;
typedef A_u_long PF_PathID;

// ---- error codes -------------------------------------------------------
enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_MISSING_SUITE = 13,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516,
};

// ---- command codes -----------------------------------------------------
enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_NUM_CMDS = 15,
};

// ---- output flags --------------------------------------------------------
enum {
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x04000000,
};
enum {
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 8,
};

// ---- parameter types and flags ---------------------------------------------
enum {
    PF_Param_LAYER = 0,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
};
enum {
    PF_ParamFlag_START_COLLAPSED = 0x20,
    PF_ParamFlag_SUPERVISE = 0x40,
};
enum {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1,
};

// ---- pixel formats (four characters, value bytes in memory order) -----------
enum {
    PF_PixelFormat_ARGB32 = 0x62677261,   // "argb": 8 bits a channel
    PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16": 16 bits a channel (0..32768)
    PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32": float
    PF_PixelFormat_INVALID = 0x44494C47,
};
enum { PF_MAX_CHAN16 = 32768 };

// ---- basic records -----------------------------------------------------------
struct PF_Pixel { A_u_char alpha, red, green, blue; };
typedef PF_Pixel PF_Pixel8;
struct PF_Pixel16 { A_u_short alpha, red, green, blue; };
struct PF_PixelFloat { PF_FpShort alpha, red, green, blue; };
typedef PF_PixelFloat PF_Pixel32;

struct PF_Rect { A_long left, top, right, bottom; };
typedef PF_Rect PF_LRect;
struct PF_Point { A_long h, v; };
struct A_FloatPoint { A_FpLong x, y; };
struct PF_RationalScale { A_long num; A_u_long den; };
struct A_Time { A_long value; A_u_long scale; };

// Vertex of a path: the point and its absolute tangent points.
struct PF_PathVertex {
    PF_FpLong x, y;
    PF_FpLong tan_in_x, tan_in_y;
    PF_FpLong tan_out_x, tan_out_y;
};

// A frame. `host_private` belongs to the host (it finds its own record from it).
struct PF_LayerDef {
    void* host_private;
    A_long world_flags;
    void* data;        // first pixel of the top row
    A_long rowbytes;   // may exceed width * pixel size
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    PF_PixelFormat pixel_format;
    PF_RationalScale pix_aspect_ratio;
};
typedef PF_LayerDef PF_EffectWorld;

struct PF_CompositeMode {
    A_long xfer;       // transfer mode; 0 = copy
    A_long rand_seed;
    A_u_char opacity;  // 0..255
    PF_Boolean rgb_only;
    A_u_short opacitySu;
};
enum { PF_Xfer_COPY = 0 };
typedef struct PF_MaskWorld PF_MaskWorld;

// ---- parameter definitions -------------------------------------------------
struct PF_SliderDef_Float {      // floating-point slider
    PF_FpLong value;
    PF_FpShort valid_min, valid_max;
    PF_FpShort slider_min, slider_max;
    PF_FpShort dephault;
    A_short precision;
    A_short display_flags;
    PF_FpShort curve_tolerance;
};
struct PF_AngleDef { PF_Fixed value; PF_Fixed dephault; };
struct PF_CheckBoxDef {
    A_long value;
    A_char dephault;
    const A_char* nameptr;  // comment beside the box
};
struct PF_ColorDef { PF_Pixel value; PF_Pixel dephault; };
struct PF_PopupDef {
    A_long value;
    A_short num_choices;
    A_short dephault;
    const A_char* namesptr;  // items separated by '|'
};
struct PF_PathDef {
    PF_PathID path_id;  // 0 = none
    A_long dephault;    // 1-based mask number, 0 = none
};
struct PF_ButtonDef {
    A_long value;
    const A_char* namesptr;  // label on the button
};

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31 };

struct PF_ParamDef {
    A_long id;              // disk identifier
    PF_ParamType param_type;
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long ui_flags;
    A_short ui_width;
    A_short ui_height;
    struct {
        PF_LayerDef ld;  // layer parameter: its frame at the render's time
        PF_SliderDef_Float fs_d;
        PF_AngleDef ad;
        PF_CheckBoxDef bd;
        PF_ColorDef cd;
        PF_PopupDef pd;
        PF_PathDef path_d;
        PF_ButtonDef button_d;
    } u;
};
typedef PF_ParamDef* PF_ParamList[];
typedef PF_ParamDef** PF_ParamListPtr;

// ---- callbacks handed in with the input record -----------------------------
struct PF_ANSICallbacks {
    A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
    A_char* (*strcpy)(A_char* dest, const A_char* src);
};

struct PF_UtilCallbacks {
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                   const PF_Rect* src_r, const PF_Rect* dst_r);
    PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
    PF_Handle (*host_new_handle)(A_u_long size);
    void (*host_dispose_handle)(PF_Handle h);
    PF_ANSICallbacks ansi;
};

struct PF_InteractCallbacks {
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
};

struct SPBasicSuite {
    A_Err (*AcquireSuite)(const char* name, A_long version, const void** suite);
    A_Err (*ReleaseSuite)(const char* name, A_long version);
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    A_u_long version;
    A_long num_params;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_u_long time_scale;
    PF_Field field;
    A_long width, height;
    PF_Rect extent_hint;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    const SPBasicSuite* pica_basicP;
};

struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width, height;
    PF_Point origin;
    A_long out_flags;
    A_char return_msg[256];
    A_long out_flags2;
};

// Extra record of the user-changed-parameter command.
struct PF_UserChangedParamExtra { PF_ParamIndex param_index; };

typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"
