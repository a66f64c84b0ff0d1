#include "base/error.h"

namespace wadwick::base {

Error Error::New(std::string message) {
  Error e;
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  e.node_ = std::move(node);
  return e;
}

Error Error::Wrap(Error cause, std::string message) {
  Error e;
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->cause = std::move(cause.node_);
  e.node_ = std::move(node);
  return e;
}

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->message : kEmpty;
}

Error Error::Cause() const {
  Error e;
  if (node_) e.node_ = node_->cause;
  return e;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace wadwick::base
