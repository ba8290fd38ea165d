"""Images built from Python are the executables' images, byte for byte, and
refused items leave the builder as it was."""

import shutil
from pathlib import Path
from typing import Callable

import pytest

import kelp
from conftest import TEST_KEYS

Generate = Callable[..., bytes]

SMALL_ROWS = """key,type,encoding,value
cfg,namespace,,
count,data,u32,42
neg,data,i64,-5
name,data,string,station 7
blob,file,binary,data/blob.bin
text,file,string,data/text.txt
mac,data,hex2bin,02A0B1000101
psk,data,base64,c2VjcmV0
"""


def sample_v1(source: Path, directory: Path) -> Path:
    """The sample without its 9000-byte firmware row, which version 1 cannot hold."""
    lines = (source / "examples" / "sample.csv").read_text().splitlines(keepends=True)
    path = directory / "sample_v1.csv"
    path.write_text("".join(line for line in lines if not line.startswith("firmware,")))
    return path


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("encrypted", [False, True], ids=["plain", "encrypted"])
@pytest.mark.parametrize("which", ["sample", "small"])
def test_build_csv_is_the_generators_image(
    tmp_path: Path, source: Path, generate: Generate, which: str, version: int, encrypted: bool
) -> None:
    # The sample's file rows are relative to the source tree; the small CSV's
    # to its own directory, where build_csv reads them by default.
    if which == "sample":
        csv = source / "examples" / "sample.csv" if version == 2 else sample_v1(source, tmp_path)
        cwd = source
    else:
        (tmp_path / "data").mkdir()
        (tmp_path / "data" / "blob.bin").write_bytes(bytes(range(250)) * 6)
        (tmp_path / "data" / "text.txt").write_text("line one\nline two")
        csv = tmp_path / "small.csv"
        csv.write_text(SMALL_ROWS)
        cwd = tmp_path
    output = tmp_path / "gen.bin"
    args = ["encrypt" if encrypted else "generate", str(csv), str(output), "0x6000",
            "--version", str(version)]
    if encrypted:
        args += ["--inputkey", str(TEST_KEYS)]
    expected = generate(args, cwd, output)
    key = kelp.EncryptionKey.read_keys_file(TEST_KEYS) if encrypted else None
    if which == "sample":
        image = kelp.build_csv(csv, 0x6000, version=version, key=key, cwd=source)
    else:
        image = kelp.build_csv(str(csv), 0x6000, version, key)
    assert len(image) == 0x6000
    assert image == expected


def test_builder_gives_the_image_of_the_same_rows(tmp_path: Path) -> None:
    (tmp_path / "data").mkdir()
    blob = bytes(range(250)) * 6
    (tmp_path / "data" / "blob.bin").write_bytes(blob)
    (tmp_path / "data" / "text.txt").write_text("line one\nline two")
    (tmp_path / "small.csv").write_text(SMALL_ROWS)

    builder = kelp.ImageBuilder(0x6000)
    builder.add_namespace("cfg")
    builder.add_integer("count", "u32", 42)
    builder.add_integer("neg", "I64", -5)
    builder.add_string("name", "station 7")
    builder.add_binary("blob", bytearray(blob))
    builder.add("text", "string", b"line one\nline two")
    builder.add("mac", "hex2bin", "02A0B1000101")
    builder.add("psk", "base64", "c2VjcmV0")
    image = builder.finish(tmp_path / "built.bin")
    assert image == kelp.build_csv(tmp_path / "small.csv", 0x6000)
    assert (tmp_path / "built.bin").read_bytes() == image
    assert builder.finished and builder.partition_size == 0x6000 and builder.version == 2


# Each refused item: its call, the error it raises and the key it names.
REFUSED = [
    ("key too long", lambda b: b.add_integer("sixteen_bytes_ke", "u8", 1), kelp.InputError,
     "sixteen_bytes_ke"),
    ("u8 above", lambda b: b.add_integer("n", "u8", 256), kelp.RangeError, "n"),
    ("i8 below", lambda b: b.add_integer("n", "i8", -129), kelp.RangeError, "n"),
    ("beyond 64 bits", lambda b: b.add_integer("n", "u64", 2**64), kelp.RangeError, "n"),
    ("not an integer encoding", lambda b: b.add_integer("n", "string", 1), kelp.InputError, "n"),
    ("unknown encoding", lambda b: b.add("n", "u24", "1"), kelp.InputError, "n"),
    ("not a number", lambda b: b.add("n", "u32", "forty"), kelp.ConversionError, "n"),
    ("odd hex", lambda b: b.add("h", "hex2bin", "abc"), kelp.InputError, "h"),
    ("string too long", lambda b: b.add_string("s", "x" * 1984), kelp.InputError, "s"),
    ("not UTF-8 bytes", lambda b: b.add("s", "string", b"\xff"), kelp.ConversionError, "s"),
]


@pytest.mark.parametrize("call,error,key", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_item_raises_with_its_key_and_leaves_the_builder_as_it_was(
    call: Callable[[kelp.ImageBuilder], None], error: type, key: str
) -> None:
    def started() -> kelp.ImageBuilder:
        builder = kelp.ImageBuilder(0x3000, version=1)
        builder.add_namespace("cfg")
        builder.add_integer("a", "u8", 1)
        return builder

    builder = started()
    with pytest.raises(error) as raised:
        call(builder)
    assert isinstance(raised.value, kelp.Error)
    assert raised.value.key == key
    assert not str(raised.value).startswith("Error")
    builder.add_integer("b", "u8", 2)
    untouched = started()
    untouched.add_integer("b", "u8", 2)
    assert builder.finish() == untouched.finish()


def test_no_room_raises_insufficient_size_with_the_key() -> None:
    # What the format forces: the page is marked FULL all the same.
    builder = kelp.ImageBuilder(0x2000, version=1)  # one regular page
    builder.add_binary("first", bytes(1984))
    with pytest.raises(kelp.InsufficientSizeError) as raised:
        builder.add_binary("second", bytes(1984))
    assert raised.value.key == "second"


@pytest.mark.parametrize("make", [
    lambda: kelp.ImageBuilder(0x3001),
    lambda: kelp.ImageBuilder(0x1000),
    lambda: kelp.ImageBuilder(0x3000, version=3),
    lambda: kelp.ImageBuilder(0x3000, key=kelp.EncryptionKey.from_bytes(bytes(64))),
    lambda: kelp.EncryptionKey.from_bytes(bytes(63)),
    lambda: kelp.EncryptionKey.from_hex("0" * 127),
], ids=["unaligned", "one page", "version 3", "equal key halves", "63 key bytes", "127 digits"])
def test_options_that_cannot_work_raise_option_error(make: Callable[[], object]) -> None:
    with pytest.raises(kelp.OptionError):
        make()


def test_finished_builder_raises_state_error() -> None:
    builder = kelp.ImageBuilder(0x3000)
    builder.finish()
    with pytest.raises(kelp.StateError):
        builder.add_integer("a", "u8", 1)


def test_finish_never_replaces_a_keys_file(tmp_path: Path) -> None:
    keys = tmp_path / "keys.bin"
    kelp.EncryptionKey.generate().write_keys_file(keys)
    before = keys.read_bytes()
    with pytest.raises(kelp.FileError):
        kelp.ImageBuilder(0x3000).finish(keys)
    assert keys.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keys.bin"]


# CSV rows the build refuses: the error, the line and key it names.
BAD_CSVS = [
    ("no key field", "namespace,,,ns\ndata,u8,1\n", kelp.CsvError, 3, 4, None),
    ("not UTF-8", "ns,namespace,,\nk,data,string,\xff\n", kelp.CsvError, 3, None, None),
    ("key too long", "ns,namespace,,\nsixteen_bytes_ke,data,u8,1\n", kelp.InputError, 3, 1,
     "sixteen_bytes_ke"),
    ("out of range", "ns,namespace,,\nn,data,i8,200\n", kelp.RangeError, 3, 4, "n"),
    ("not a number", "ns,namespace,,\nn,data,u8,x\n", kelp.ConversionError, 3, 4, "n"),
    ("missing file", "ns,namespace,,\nf,file,binary,absent.bin\n", kelp.FileError, 3, 4, "f"),
    ("no room", "ns,namespace,,\nb,data,hex2bin," + "00" * 9000 + "\n",
     kelp.InsufficientSizeError, 3, 4, "b"),
]


@pytest.mark.parametrize("rows,error,line,column,key", [r[1:] for r in BAD_CSVS],
                         ids=[r[0] for r in BAD_CSVS])
def test_build_csv_errors_carry_file_line_column_and_key(
    tmp_path: Path, rows: str, error: type, line: int, column: int, key: str
) -> None:
    csv = tmp_path / "rows.csv"
    header = "type,encoding,value,key\n" if rows.startswith("namespace") else "key,type,encoding,value\n"
    csv.write_bytes((header + rows).encode().replace("\xff".encode(), b"\xff"))
    with pytest.raises(error) as raised:
        kelp.build_csv(csv, 0x3000)
    place = (raised.value.file, raised.value.line, raised.value.column, raised.value.key)
    assert place == (str(csv), line, column, key)


def test_build_csv_of_a_missing_file_is_a_file_error(tmp_path: Path) -> None:
    with pytest.raises(kelp.FileError) as raised:
        kelp.build_csv(tmp_path / "absent.csv", 0x3000)
    assert raised.value.file == str(tmp_path / "absent.csv")


def test_threads_build_images_at_once(
    source: Path, in_threads: Callable[[Callable[[], bytes]], list[bytes]]
) -> None:
    csv = source / "examples" / "sample.csv"
    expected = kelp.build_csv(csv, 0x100000, cwd=source)

    def build() -> bytes:
        image = kelp.build_csv(csv, 0x100000, cwd=source)
        builder = kelp.ImageBuilder(0x100000)
        builder.add_binary("blob", bytes(4000))
        builder.finish()
        return image

    results = in_threads(build)
    assert len(results) == 20 and all(image == expected for image in results)


# Values of the wrong kind are Python's errors, not the library's; a view that
# is not contiguous is refused rather than read as if it were.
WRONG_VALUES = [
    ("float for add", lambda b: b.add("n", "u32", 1.5), TypeError),
    ("None for add", lambda b: b.add("n", "string", None), TypeError),
    ("strided view for add_binary", lambda b: b.add_binary("b", memoryview(bytes(range(8)))[::2]),
     BufferError),
    ("strided view for add", lambda b: b.add("b", "binary", memoryview(bytes(range(8)))[::2]),
     BufferError),
]


@pytest.mark.parametrize("call,error", [r[1:] for r in WRONG_VALUES], ids=[r[0] for r in WRONG_VALUES])
def test_values_of_the_wrong_kind_raise_pythons_errors_and_add_nothing(
    call: Callable[[kelp.ImageBuilder], None], error: type
) -> None:
    builder = kelp.ImageBuilder(0x3000)
    with pytest.raises(error) as raised:
        call(builder)
    assert not isinstance(raised.value, kelp.Error)
    assert builder.finish() == kelp.ImageBuilder(0x3000).finish()
