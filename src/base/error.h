// Errors as values: an Error's text is the whole message, wrapping included, and it keeps the
// chain of causes so a sentinel can be recognised by identity and a typed error by type through
// any number of wraps.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include <tl/expected.hpp>

namespace wadwick::base {

class Error {
 public:
  // An empty Error stands for "no error"; it exists so Error can live in containers.
  Error() = default;

  // A new leaf error with the given text.
  static Error New(std::string message);

  // A new error whose text is `message` (which normally already contains the cause's text)
  // and whose chain continues with `cause`.
  static Error Wrap(Error cause, std::string message);

  // A typed error carrying `payload`; found again with As<T>() through any wrapping.
  template <typename T>
  static Error Typed(T payload, std::string message, Error cause = Error()) {
    Error e;
    auto node = std::make_shared<Node>();
    node->message = std::move(message);
    node->cause = std::move(cause.node_);
    node->payload = std::make_shared<T>(std::move(payload));
    node->payload_type = std::type_index(typeid(T));
    e.node_ = std::move(node);
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& Message() const;
  // The next error in the chain, or an empty Error.
  Error Cause() const;

  // True when `target` (a sentinel, compared by identity) is this error or any of its causes.
  bool Is(const Error& target) const;

  // The payload of the first typed error of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->payload && n->payload_type == std::type_index(typeid(T))) {
        return static_cast<const T*>(n->payload.get());
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = std::type_index(typeid(void));
  };
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }
template <typename T>
const T* As(const Error& err) {
  return err.As<T>();
}

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// An Error in a format argument list prints as its text.
}  // namespace wadwick::base

template <>
struct fmt::formatter<wadwick::base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const wadwick::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(e.Message()), ctx);
  }
};

namespace wadwick::base {

namespace internal {
template <typename T>
void PickCause(Error& out, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
    if (!out) out = arg;
  }
}
}  // namespace internal

// Formats a message with fmt; the first Error among the arguments becomes the cause, so
// Errorf("launcher: render config: {}", err) works like Go's %w.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  Error cause;
  (internal::PickCause(cause, args), ...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (cause) return Error::Wrap(std::move(cause), std::move(text));
  return Error::New(std::move(text));
}

// "context: cause".
inline Error Wrap(std::string_view context, const Error& cause) {
  return Error::Wrap(cause, fmt::format("{}: {}", context, cause.Message()));
}

}  // namespace wadwick::base
