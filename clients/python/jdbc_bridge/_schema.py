"""What the block schema's generated descriptors say, read once at import:
the decoders take their field numbers and names from here, so a change to
the schema shows up in one place (or fails the import) rather than as bytes
read under the wrong names."""

from google.protobuf.descriptor import FieldDescriptor

from ._proto import data_block_pb2 as blocks


def _fields_in_number_order(message):
    """The field names of ``message`` by number. The decoders keep a field's
    value at slot ``number - 1``, so the numbers must run 1, 2, ... without
    gaps."""
    fields = sorted(message.DESCRIPTOR.fields, key=lambda field: field.number)
    if [field.number for field in fields] != list(range(1, len(fields) + 1)):
        raise ImportError(f"{message.DESCRIPTOR.full_name} is not numbered 1 to {len(fields)}")
    return tuple(field.name for field in fields)


def _number(message, name):
    return message.DESCRIPTOR.fields_by_name[name].number


ROWS_NUMBER = _number(blocks.DataBlock, "rows")
COLUMNS_NUMBER = _number(blocks.DataBlock, "columns")

# DataColumn's oneof: the number of each member, by member name.
_COLUMN_DATA = blocks.DataColumn.DESCRIPTOR.oneofs_by_name["ColumnData"]
MEMBER_NUMBER = {field.name: field.number for field in _COLUMN_DATA.fields}


def _column_message_numbers():
    """The numbers of ``data`` and ``existence``, which every column message
    shares: one decoder serves every kind."""
    numbers = {(field.message_type.fields_by_name["data"].number,
                field.message_type.fields_by_name["existence"].number) for field in _COLUMN_DATA.fields}
    if len(numbers) != 1:
        raise ImportError("the column messages number data and existence differently")
    return numbers.pop()


DATA_NUMBER, EXISTENCE_NUMBER = _column_message_numbers()

# The varint fields of a Date and of a Time, in number order: the names of the
# arrays a temporal column is cut into.
DATE_FIELDS = _fields_in_number_order(blocks.Date)
TIME_FIELDS = _fields_in_number_order(blocks.Time)
# The Date and Time messages of a DateTime, by number.
DATE_PART_NUMBER = _number(blocks.DateTime, "date")
TIME_PART_NUMBER = _number(blocks.DateTime, "time")
# The walk of unusual layouts keeps a part's number in two bits.
_fields_in_number_order(blocks.DateTime)
# The fields stored zigzag-encoded (sint32), which a decoder of raw varints
# must turn back.
ZIGZAG_FIELDS = tuple(field.name for message in (blocks.Date, blocks.Time) for field in message.DESCRIPTOR.fields
                      if field.type == FieldDescriptor.TYPE_SINT32)
