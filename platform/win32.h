// <windows.h> for the Windows implementation of this layer and for Windows-only tests.
// Windows defines some of its functions as macros (DeleteFile stands for DeleteFileW, and
// so on), which would rename this layer's functions of the same name; they are taken out
// again, and the wide functions are always called by their own names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CopyFile
#undef CreateFile
#undef DeleteFile
#undef GetCurrentDirectory
#undef GetTempPath
#undef RemoveDirectory
