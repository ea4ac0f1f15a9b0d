"""One gRPC channel to a bridge, with every call's failure turned into a
PEP 249 exception."""

import grpc
from google.protobuf import empty_pb2

from . import errors
from ._proto import jdbc_bridge_pb2 as pb
from ._proto import jdbc_bridge_pb2_grpc as pb_grpc

# fetch_status waits up to 5 s on the bridge side; the client allows far more
# so that a loaded machine does not turn a long poll into a lost bridge.
_LONG_POLL_TIMEOUT_SEC = 60.0
_SHORT_CALL_TIMEOUT_SEC = 30.0
# A result that fits in one block of this size comes in the query's answer
# instead of a block file (the bridge caps it at 1 MiB).
INLINE_BLOCK_BYTES = 1024 * 1024


class BridgeRpc:
    def __init__(self, socket_path):
        self.socket_path = socket_path
        self._channel = grpc.insecure_channel("unix:" + socket_path)
        self._stub = pb_grpc.JDBCBridgeStub(self._channel)

    def close(self):
        self._channel.close()

    def _call(self, name, request, timeout, internal_class=errors.InternalError):
        try:
            return getattr(self._stub, name)(request, timeout=timeout)
        except grpc.RpcError as error:
            raise errors.from_rpc_error(error, name, internal_class) from None

    def heartbeat(self):
        return self._call("heartbeat", empty_pb2.Empty(), _SHORT_CALL_TIMEOUT_SEC).state

    def set_configuration(self, directory, prefix, network_timeout_sec, rows_per_fetch, max_string_size,
                          max_files_ahead=0):
        request = pb.ConfigurationRequest(fetched_files_path=directory, fetched_files_prefix=prefix,
                                          network_timeout_sec=network_timeout_sec,
                                          rows_per_fetch=rows_per_fetch, max_string_size=max_string_size,
                                          max_files_ahead=max_files_ahead)
        self._call("set_configuration", request, _SHORT_CALL_TIMEOUT_SEC)

    def connect(self, address, login, password, network_timeout_sec):
        request = pb.ConnectRequest(address=address, login=login, password=password)
        # The driver may take up to its network time-out to give up.
        timeout = max(_LONG_POLL_TIMEOUT_SEC, network_timeout_sec + _SHORT_CALL_TIMEOUT_SEC)
        self._call("connect", request, timeout, errors.OperationalError)

    def query(self, sql, param_sets=None):
        """Sends a statement and returns the QueryResponse: the bridge answers
        once the statement has its first block or has ended (at most after a
        5 s wait, as fetch_status), with the status and columns in it, and a
        result of one small block in the status; a bridge without that
        answers at once with neither."""
        request = pb.QueryRequest(query=sql, parameter_sets=param_sets or (), wait_for_start=True,
                                  inline_block_bytes=INLINE_BLOCK_BYTES)
        return self._call("query", request, _LONG_POLL_TIMEOUT_SEC, errors.DatabaseError)

    def columns_info(self):
        return self._call("columns_info", empty_pb2.Empty(), _LONG_POLL_TIMEOUT_SEC, errors.DatabaseError).columns

    def fetch_status(self, known_count):
        request = pb.FetchStatusRequest(known_count=known_count)
        return self._call("fetch_status", request, _LONG_POLL_TIMEOUT_SEC, errors.DatabaseError)

    def close_session(self):
        # close waits for a running fetch to stop, which may take a moment.
        self._call("close", empty_pb2.Empty(), _LONG_POLL_TIMEOUT_SEC)

    def id_quote_char(self):
        return self._call("id_quote_char", empty_pb2.Empty(), _SHORT_CALL_TIMEOUT_SEC).quote_char

    def value_wrap(self, value, value_type):
        request = pb.ValueWrapRequest(value=value, value_type=value_type)
        return self._call("value_wrap", request, _SHORT_CALL_TIMEOUT_SEC).wrapped_value
