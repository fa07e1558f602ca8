#pragma once
// The ad-review picture is laid over the whole frame as it is, so only a
// picture with transparent parts leaves the clips visible.

#include <QString>

namespace ovx {

// Why a picture would cover the whole frame: "没有透明通道" or "整张不透明";
// empty when it has transparent parts or is no readable picture.
QString opaque_picture_reason(const QString& path);

}  // namespace ovx
