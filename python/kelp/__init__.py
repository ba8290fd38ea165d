"""kelp: byte-exact flash-partition images for a page-based key-value store.

Build images item by item (ImageBuilder) or from a CSV file in the generator's
format (build_csv), make and keep keys (EncryptionKey), read images back
(read, verify, diff), check CSV files (check_csv) and build factory batches
(run_batch). Every failure is a kelp.Error carrying its place.
"""

from kelp._errors import (
    BatchError,
    BatchProblem,
    BatchStopped,
    ConversionError,
    CsvError,
    Error,
    FileError,
    InputError,
    InsufficientSizeError,
    KeysFileExistsError,
    OptionError,
    RangeError,
    StateError,
    WrongKeyError,
)
from kelp._kelp import *  # noqa: F401,F403  (the extension's types and functions)

__version__ = "1.0.0"
