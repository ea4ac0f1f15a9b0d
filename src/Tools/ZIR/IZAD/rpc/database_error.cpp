#include "rpc/database_error.h"

#include "proto.h"
#include "secrets/secret_mask.h"

namespace okt::duvovezar::rud::jdbc {

grpc::Status database_failure(grpc::StatusCode code, const std::string& text, const jni::SqlError* error) {
    // The details reach the client as they are: whatever the driver says of
    // the connection is masked here as in the text.
    const std::string message = connection_secrets().apply(text);
    if (error == nullptr) {
        return {code, message};
    }
    proto::DatabaseError detail;
    detail.set_sqlstate(error->sqlstate);
    detail.set_vendor_code(error->vendor_code);
    detail.set_database_message(connection_secrets().apply(error->message));
    proto::ErrorStatus status;
    status.set_code(static_cast<int>(code));
    status.set_message(message);
    status.add_details()->PackFrom(detail);
    return {code, message, status.SerializeAsString()};
}

}  // namespace okt::duvovezar::rud::jdbc
