"""The arrays of one column of a block, as every reader of blocks passes
them on: made by ``_wire`` (bulk) or ``_columns`` (from a parsed block), made
into values by ``_array_values`` and the DataFrame reader."""

from ._schema import DATE_FIELDS, TIME_FIELDS

__all__ = ("Column", "DATE_FIELDS", "TIME_FIELDS")


class Column:
    """One column of a block as arrays.

    ``present`` is False where the cell is NULL. ``data`` by kind: a signed
    ``int32`` (``uint8`` to ``uint32``) or ``int64`` (``uint64``) array, a
    ``float64`` array, an object array of ``str``, or for ``date``, ``time``
    and ``datetime`` a dict of ``int64`` arrays named after the fields of the
    Date and Time messages (``DATE_FIELDS``: ``year``, ``month``, ``day``;
    ``TIME_FIELDS``: ``hour``, ``minute``, ``second``, ``millisecond``). NULL
    cells hold whatever the bridge stored.
    """

    __slots__ = ("member", "present", "data")

    def __init__(self, member, present, data):
        self.member = member
        self.present = present
        self.data = data
