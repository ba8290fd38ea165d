"""Types of the kelp module: the extension kelp._kelp and kelp._errors."""

import os
from typing import Callable, Literal, Optional, Union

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
)

__version__: str

Path = Union[str, "os.PathLike[str]"]
Bytes = Union[bytes, bytearray, memoryview]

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
