// A fresh folder under the test's temporary directory, removed with what it holds.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev; elsewhere in sys/types.h
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = ::testing::TempDir() + "skeln_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path = ::mkdtemp(buf.data());
    }
    ~TempDir() {
        for (const auto& e : entries()) ::unlink(file(e).c_str());
        ::rmdir(path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }
    // A character device node in the folder with the numbers of one of the machine's
    // (1, 3: the null device), so that no test aims at a system file; "" where none
    // can be made (no privilege, a file system without devices).
    std::string device(const std::string& name, unsigned major, unsigned minor) const {
        const std::string p = file(name);
        return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0 ? p : std::string();
    }
    // The names in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
