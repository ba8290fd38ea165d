"""Types of the kelp module: the extension kelp._kelp and kelp._errors."""

import os
from typing import Callable, Iterable, Literal, Optional, Union

from kelp._errors import (
    BatchError as BatchError,
    BatchProblem as BatchProblem,
    BatchStopped as BatchStopped,
    ConversionError as ConversionError,
    CsvError as CsvError,
    Error as Error,
    FileError as FileError,
    InputError as InputError,
    InsufficientSizeError as InsufficientSizeError,
    KeysFileExistsError as KeysFileExistsError,
    OptionError as OptionError,
    RangeError as RangeError,
    StateError as StateError,
    WrongKeyError as WrongKeyError,
)

__version__: str

Path = Union[str, "os.PathLike[str]"]
Bytes = Union[bytes, bytearray, memoryview]
# The rows of ImageBuilder.add_many: a namespace declaration, or an item whose
# value is an int (as add_integer takes it) or text or bytes (as add takes it).
NamespaceRow = tuple[Literal["namespace"], str]
ItemRow = tuple[str, str, Union[int, str, Bytes]]
BuilderRow = Union[NamespaceRow, ItemRow]

class EncryptionKey:
    """The 64-byte key of the entry cipher (AES-256-XTS)."""

    @staticmethod
    def generate() -> EncryptionKey: ...
    @staticmethod
    def from_bytes(data: bytes) -> EncryptionKey: ...
    @staticmethod
    def from_hex(digits: str) -> EncryptionKey: ...
    @staticmethod
    def read_keys_file(path: Path) -> EncryptionKey: ...
    def write_keys_file(self, path: Path) -> None: ...
    def to_bytes(self) -> bytes: ...
    def to_hex(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...

class ImageBuilder:
    """Builds one partition image in memory, item by item."""

    def __init__(self, size: int, version: int = 2, key: Optional[EncryptionKey] = None) -> None: ...
    def add_namespace(self, name: str) -> None: ...
    def add_integer(self, key: str, encoding: str, value: int) -> None: ...
    def add_string(self, key: str, text: str) -> None: ...
    def add_binary(self, key: str, data: Bytes) -> None: ...
    def add(self, key: str, encoding: str, value: Union[str, Bytes]) -> None: ...
    def add_many(self, rows: Iterable[BuilderRow]) -> None:
        """Adds the rows in order, as the single calls would, in one call.

        ("namespace", name) is add_namespace(name); (key, encoding, value) is
        add_integer(key, encoding, value) for an int value and
        add(key, encoding, value) for a str or bytes-like one, so
        (key, "string", text) is add_string(key, text) and (key, "binary",
        data) is add_binary(key, data). The first refused row raises what its
        single call raises, with its index in `row` (from 0): the rows before
        it stay added and it leaves no trace, as with single calls. TypeError
        for an object that is no such tuple, the rows before it added.
        """
    def finish(self, path: Optional[Path] = None) -> bytes: ...
    @property
    def partition_size(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def finished(self) -> bool: ...
    @property
    def page_fill(self) -> list[int]: ...

def build_csv(
    csv_path: Path,
    size: int,
    version: int = 2,
    key: Optional[EncryptionKey] = None,
    cwd: Optional[Path] = None,
) -> bytes: ...

class BatchProgress:
    """Where a batch stands."""

    @property
    def stage(self) -> Literal["check", "write"]: ...
    @property
    def done(self) -> int: ...
    @property
    def total(self) -> int: ...
    @property
    def seconds(self) -> float: ...

class DeviceResult:
    """One device's files in the manifest."""

    @property
    def id(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def image(self) -> str: ...
    @property
    def keys_file(self) -> Optional[str]: ...
    @property
    def sha256(self) -> str: ...

class BatchResult:
    """What a batch wrote."""

    @property
    def devices(self) -> list[DeviceResult]: ...
    @property
    def manifest(self) -> str: ...

def run_batch(
    template: Path,
    values: Path,
    size: int,
    *,
    id_column: str,
    outdir: Path,
    prefix: str = "",
    version: int = 2,
    keygen: bool = False,
    inputkey: Optional[Path] = None,
    manifest: Literal["csv", "json"] = "csv",
    jobs: int = 0,
    progress: Optional[Callable[[BatchProgress], object]] = None,
) -> BatchResult: ...

ImageInput = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"]
Text = str  # keys and names; bytes that are not UTF-8 as surrogate escapes

class Item:
    """One item of a page, found at its header entry."""

    @property
    def page(self) -> int: ...
    @property
    def entry(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def state(self) -> Literal["written", "erased", "empty", "illegal"]: ...
    @property
    def namespace(self) -> int: ...
    @property
    def type(self) -> Optional[str]: ...
    @property
    def type_code(self) -> int: ...
    @property
    def span(self) -> int: ...
    @property
    def chunk_index(self) -> int: ...
    @property
    def key(self) -> Text: ...
    @property
    def crc_good(self) -> bool: ...
    @property
    def value(self) -> Union[int, bytes, None]: ...

class Page:
    """One page of an image."""

    @property
    def index(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def state(self) -> Literal["unstarted", "ACTIVE", "FULL", "beyond FULL", "invalid"]: ...
    @property
    def sequence(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def header_crc_good(self) -> bool: ...
    @property
    def blank(self) -> bool: ...
    @property
    def items(self) -> list[Item]: ...

class Value:
    """One stored value of a key, with its standing."""

    @property
    def key(self) -> Text: ...
    @property
    def namespace_index(self) -> int: ...
    @property
    def namespace(self) -> Optional[Text]: ...
    @property
    def type(self) -> Literal["u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "string",
                              "blob"]: ...
    @property
    def value(self) -> Union[int, str, bytes]: ...
    @property
    def standing(self) -> Literal["current", "older", "erased"]: ...
    @property
    def page(self) -> int: ...
    @property
    def entry(self) -> int: ...
    @property
    def offset(self) -> int: ...

class UnreadValue:
    """A value whose entries are marked written that cannot be read."""

    @property
    def page(self) -> int: ...
    @property
    def entry(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def key(self) -> Text: ...
    @property
    def reason(self) -> str: ...

class Image:
    """An image read back: its pages and its content."""

    @property
    def size(self) -> int: ...
    @property
    def trailing_bytes(self) -> int: ...
    @property
    def pages(self) -> list[Page]: ...
    @property
    def values(self) -> list[Value]: ...
    @property
    def unread(self) -> list[UnreadValue]: ...
    @property
    def none_verify(self) -> bool: ...
    def namespaces(self) -> dict[Optional[Text], dict[Text, Union[int, str, bytes]]]: ...

def read(image: ImageInput, key: Optional[EncryptionKey] = None) -> Image:
    """Reads an image (bytes or a path) into pages, items and values.

    With `key` it is decrypted first; WrongKeyError when no written entry
    verifies under it. Malformed bytes are read, never refused.
    """

class Finding:
    """One finding of verify()."""

    @property
    def severity(self) -> Literal["violation", "note"]: ...
    @property
    def page(self) -> Optional[int]: ...
    @property
    def entry(self) -> Optional[int]: ...
    @property
    def offset(self) -> int: ...
    @property
    def key(self) -> Optional[Text]: ...
    @property
    def message(self) -> str: ...

def verify(
    image: ImageInput, key: Optional[EncryptionKey] = None, generator: bool = False
) -> list[Finding]:
    """Every finding of an image: violations (no writer produces them) and notes.

    `generator` holds the image to what the generator writes. With `key` it
    is decrypted first; WrongKeyError when no written entry verifies under it.
    """

class Change:
    """One difference in content."""

    @property
    def change(self) -> Literal["namespace added", "namespace removed", "added", "removed",
                                "changed"]: ...
    @property
    def namespace(self) -> Optional[Text]: ...
    @property
    def key(self) -> Text: ...
    @property
    def before(self) -> Union[int, str, bytes, None]: ...
    @property
    def after(self) -> Union[int, str, bytes, None]: ...

def diff(
    a: ImageInput,
    b: ImageInput,
    *,
    key: Optional[EncryptionKey] = None,
    key_a: Optional[EncryptionKey] = None,
    key_b: Optional[EncryptionKey] = None,
) -> list[Change]:
    """What differs in content from `a` to `b`; empty when it is the same.

    `key` decrypts both, `key_a` and `key_b` one each. WrongKeyError when no
    written entry of an image verifies (an encrypted image read without its
    key has no content to compare).
    """

class CsvFinding:
    """One problem of a CSV file, at its place."""

    @property
    def severity(self) -> Literal["error", "warning"]: ...
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def key(self) -> Optional[str]: ...
    @property
    def message(self) -> str: ...

class CsvCheck:
    """What check_csv found."""

    @property
    def findings(self) -> list[CsvFinding]: ...
    @property
    def smallest_partition_size(self) -> Optional[int]: ...
    @property
    def page_fill(self) -> list[int]: ...
    @property
    def ok(self) -> bool: ...

def check_csv(path: Path, version: int = 2, size: Optional[int] = None) -> CsvCheck: ...
