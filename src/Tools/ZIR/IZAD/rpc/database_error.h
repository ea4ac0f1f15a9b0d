#pragma once
// Answers for failures the database reported: beside the text, the status
// details hold an ErrorStatus (laid out as google.rpc.Status) whose one detail
// is a DatabaseError with the SQLSTATE, the vendor code and the database's own
// message, so that clients never read them out of the text.

#include <string>

#include <grpcpp/grpcpp.h>

#include "jni/java_exception.h"

namespace okt::duvovezar::rud::jdbc {

// `text` and the database's message are masked (secrets/secret_mask.h). Without
// `error` (a failure the database did not report) the text alone.
[[nodiscard]] grpc::Status database_failure(grpc::StatusCode code, const std::string& text, const jni::SqlError* error);

}  // namespace okt::duvovezar::rud::jdbc
