// Runs a program as a debuggee and collects what it sends to the debugger output.
// Prints the number of strings, the longest one's length, and then their text run
// together; exits with the program's exit code.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// Quotes each argument and joins them with single spaces, so the arguments `a` and `b c` become
// the command line "a" "b c".
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: debug_listener PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
    // CreateProcessA may write into its command-line argument, so it gets this writable,
    // NUL-terminated copy instead of the std::string's own buffer.
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // DEBUG_ONLY_THIS_PROCESS makes this process the program's debugger without also debugging any
    // processes it starts.
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }

    std::vector<std::string> strings;
    // Stays 2 if waiting fails and the loop ends before the program's exit event arrives.
    DWORD exitCode = 2;
    for (bool running = true; running;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                // One extra zeroed byte keeps the text terminated even when the read returns fewer
                // bytes than asked.
                std::vector<char> text(info.nDebugStringLength + 1, '\0');
                SIZE_T read = 0;
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), info.nDebugStringLength, &read);
                // Construction stops at the first NUL, so a string that is only a terminator is
                // stored as an empty string but still counted.
                strings.emplace_back(text.data());
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint is ours; every other exception is the program's own.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case CREATE_PROCESS_DEBUG_EVENT:
                // The debugger receives the image file handle with this event and has to close it
                // itself.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exitCode = event.u.ExitProcess.dwExitCode;
                running = false;
                break;
            default:
                break;
        }
        // Every event, including the exit, is continued; otherwise the debuggee stays suspended.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    size_t longest = 0;
    std::string all;
    for (const std::string& s : strings) {
        longest = s.size() > longest ? s.size() : longest;
        all += s;
    }
    // The strings are joined with no separator, so their boundaries appear only in the count.
    std::printf("debug strings: %zu\nlongest: %zu\n%s", strings.size(), longest, all.c_str());
    return static_cast<int>(exitCode);
}
