#include "upgrade/transfer/transfer_context.h"

#include "platform/text_encoding.h"

namespace qv {

void TransferContext::FailFile(const std::string& target, FailureKind why) {
  // A body that is not the release's refuses the release; anything else is the disk.
  Fail(why, "文件" + AsUtf8(target) + (why == FailureKind::Rejected ? "校验失败!" : "创建失败!"));
}

void TransferContext::FailRequest(const SourceAnswer& answer, const std::string& target) {
  if (answer.Kind == FailureKind::Rejected) return FailFile(target, FailureKind::Rejected);
  Fail(answer.Kind, answer.Text);
}

}  // namespace qv
