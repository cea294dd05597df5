// Helpers of the GL layer's tests: a shared global context, output capture and
// small GL queries.
#pragma once

#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <glbinding/CallbackMask.h>
#include <glbinding/gl/gl.h>

#include "GL_base.h"

namespace gltest {

// Collects what std::cout receives while it lives. Render threads write their
// reports at the same time, so the buffer takes a lock as stdio does.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(&buffer_)) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer_.text(); }

private:
    class LockedBuffer : public std::streambuf {
    public:
        std::string text() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(traits_type::to_char_type(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(s, static_cast<size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };
    LockedBuffer buffer_;
    std::streambuf* previous_;
};

// The process's global context, as global set-up makes it (no share source).
inline AESDK_OpenGL::AESDK_OpenGL_EffectCommonData& commonData() {
    static std::unique_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> data = [] {
        auto d = std::make_unique<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData>();
        CoutCapture quiet;
        AESDK_OpenGL::SaveRestoreOGLContext keep;
        AESDK_OpenGL::AESDK_OpenGL_Startup(*d, nullptr);
        return d;
    }();
    return *data;
}

// A render data started as a pass starts it, sharing with the global context,
// and left current.
inline std::unique_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData> startedRenderData() {
    auto data = std::make_unique<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData>();
    CoutCapture quiet;
    AESDK_OpenGL::AESDK_OpenGL_Startup(*data, &commonData());
    data->initialized = true;
    data->SetPluginContext();
    return data;
}

// Lets a fixed number of threads meet, as often as needed.
class Rendezvous {
public:
    explicit Rendezvous(int count) : count_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int round = round_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++round_;
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    int arrived_ = 0;
    int round_ = 0;
};

// Runs `hook` before or after every call of one GL function, on any thread, as long
// as it lives. glbinding dispatches through the pass's context once a pass has run on
// the constructing thread, so the hook lands inside the next passes.
template <typename Function>
class GlCallHook {
public:
    GlCallHook(Function& function, glbinding::CallbackMask when, std::function<void()> hook)
        : function_(function), when_(when) {
        if (when == glbinding::CallbackMask::Before)
            function_.setBeforeCallback([hook](auto...) { hook(); });
        else
            function_.setAfterCallback([hook](auto...) { hook(); });
        function_.addCallbackMask(when_);
    }
    ~GlCallHook() {
        function_.removeCallbackMask(when_);
        function_.clearBeforeCallback();
        function_.clearAfterCallback();
    }
    GlCallHook(const GlCallHook&) = delete;
    GlCallHook& operator=(const GlCallHook&) = delete;

private:
    Function& function_;
    glbinding::CallbackMask when_;
};

inline gl::GLint getInteger(gl::GLenum name) {
    gl::GLint value = 0;
    gl::glGetIntegerv(name, &value);
    return value;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace gltest
