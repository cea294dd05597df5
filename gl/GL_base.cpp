// The GL layer arrives with the smoothing pass.
namespace AESDK_OpenGL {}
