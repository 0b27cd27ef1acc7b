/*
 * Finds the name of the OpenGL ES renderer by opening the default EGL display, choosing a config
 * with pbuffer and ES 2 support, and making a one-pixel context current so that GL_RENDERER can be
 * read. EglDisplay and CurrentContext release what they acquired when they go out of scope, and
 * the context is declared after the display, so it is torn down first. A failure at any step gives
 * nullopt, and the answer is cached so that the probe runs once per process.
 */
#include "gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace quelmo::gtk {
namespace {

// One display initialised for the question, and let go after it: WebKit
// initialises its own later.
class EglDisplay {
 public:
  EglDisplay() : display_(eglGetDisplay(EGL_DEFAULT_DISPLAY)) {
    // A display that fails to initialise counts as none, so the destructor never terminates it.
    if (display_ != EGL_NO_DISPLAY && !eglInitialize(display_, nullptr, nullptr)) display_ = EGL_NO_DISPLAY;
  }
  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;
  ~EglDisplay() {
    if (display_ != EGL_NO_DISPLAY) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglTerminate(display_);
    }
  }
  EGLDisplay get() const { return display_; }

 private:
  EGLDisplay display_;
};

// A context with a one-pixel surface, current while it lives.
class CurrentContext {
 public:
  CurrentContext(EGLDisplay display, EGLConfig config) : display_(display) {
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    surface_ = eglCreatePbufferSurface(display, config, surfaceAttributes);
    // Current only when both the context and the surface were made; the destructor releases
    // whatever of them exists.
    current_ = context_ != EGL_NO_CONTEXT && surface_ != EGL_NO_SURFACE &&
               eglMakeCurrent(display, surface_, surface_, context_);
  }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;
  ~CurrentContext() {
    // The context is released from the thread before its surface and the context itself are
    // destroyed.
    if (current_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  }
  bool current() const { return current_; }

 private:
  EGLDisplay display_;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  bool current_ = false;
};

std::optional<std::string> askRenderer() {
  const EglDisplay display;
  if (display.get() == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  // These match the context and surface made later: a pbuffer surface and an ES 2 context.
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // At most one config is asked for; found below 1 means no config matches.
  if (!eglChooseConfig(display.get(), wanted, &config, 1, &found) || found < 1) return std::nullopt;
  const CurrentContext context(display.get(), config);
  if (!context.current()) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

}  // namespace

const std::optional<std::string>& glRendererName() {
  // A function-local static is initialised once, even across threads; later calls return the
  // cached answer, nullopt included.
  static const std::optional<std::string> name = askRenderer();
  return name;
}

}  // namespace quelmo::gtk
