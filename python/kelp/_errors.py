"""The exceptions of the kelp module: one base, one class per kind of failure.

Every exception carries the place of the failure as attributes, None where
they do not apply: ``file``, ``line`` and ``column`` (from 1) of a CSV file or
values table, ``key`` of the row or item, ``page`` and ``entry`` of an image,
``row`` (from 0) of the rows given to ``ImageBuilder.add_many``.
"""

from typing import Optional


class Error(Exception):
    """Base of every error the kelp library raises."""

    file: Optional[str] = None
    line: Optional[int] = None
    column: Optional[int] = None
    key: Optional[str] = None
    page: Optional[int] = None
    entry: Optional[int] = None
    row: Optional[int] = None

    @property
    def message(self) -> str:
        """What is wrong, without its place."""
        return str(self.args[0]) if self.args else ""


class OptionError(Error, ValueError):
    """An option that cannot work: a partition size, version, key or job count."""


class InputError(Error, ValueError):
    """A key or value too long, an odd-length hex2bin value, an unknown encoding."""


class ConversionError(Error, ValueError):
    """A value that does not convert by its encoding, or a missing field."""


class RangeError(Error, ValueError):
    """An integer outside its encoding's range, or an item after 255 namespaces."""


class InsufficientSizeError(Error):
    """The partition has no page left for an item."""


class CsvError(Error, ValueError):
    """A CSV file that is not what the generator reads: not UTF-8, a row without a key."""


class FileError(Error, OSError):
    """A file that cannot be read or written."""


class KeysFileExistsError(FileError, FileExistsError):
    """A keys file would replace a file: keys files never replace anything."""


class WrongKeyError(Error):
    """Written entries are there, but not one of them verifies under the key."""


class StateError(Error):
    """A call out of order, such as an item added to a finished builder."""


class BatchStopped(Error):
    """The batch was stopped; nothing it wrote stays."""


class BatchError(Error):
    """A refused batch: every problem, each with its file, line and column.

    Nothing was written.
    """

    problems: "list[BatchProblem]"

    def __init__(self, message: str, problems: "list[BatchProblem]") -> None:
        super().__init__(message)
        self.problems = problems


class BatchProblem:
    """One reason a batch is refused."""

    __slots__ = ("file", "line", "column", "message")

    def __init__(self, file: str, line: int, column: int, message: str) -> None:
        self.file = file
        self.line = line
        self.column = column
        self.message = message

    def __repr__(self) -> str:
        return (f"BatchProblem(file={self.file!r}, line={self.line}, "
                f"column={self.column}, message={self.message!r})")
