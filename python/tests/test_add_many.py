"""ImageBuilder.add_many: the image of the single calls, the same errors, and
the same state after a refused row."""

import csv
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

import kelp
from conftest import TEST_KEYS

# Each item twice: as a row of add_many and as the single call it stands for.
ROWS_AND_CALLS: list[tuple[Any, Callable[[kelp.ImageBuilder], None]]] = [
    (("namespace", "cfg"), lambda b: b.add_namespace("cfg")),
    (("count", "u32", 42), lambda b: b.add_integer("count", "u32", 42)),
    (("low", "I64", -2**63), lambda b: b.add_integer("low", "I64", -2**63)),
    (("high", "u64", 2**64 - 1), lambda b: b.add_integer("high", "u64", 2**64 - 1)),
    (("flag", "u8", True), lambda b: b.add_integer("flag", "u8", True)),
    (("name", "string", "station 7"), lambda b: b.add_string("name", "station 7")),
    (("padded", "string", " \tpadded\n"), lambda b: b.add_string("padded", " \tpadded\n")),
    (("ключ", "string", "значение"), lambda b: b.add_string("ключ", "значение")),
    (("blob", "binary", bytes(range(250)) * 6), lambda b: b.add_binary("blob", bytes(range(250)) * 6)),
    (("ba", "binary", bytearray(b"\x00\xff")), lambda b: b.add_binary("ba", b"\x00\xff")),
    (("mv", "binary", memoryview(b"abcdef")[1:4]), lambda b: b.add_binary("mv", b"bcd")),
    (("namespace", "net"), lambda b: b.add_namespace("net")),
    (("text", "string", b"line one\nline two"), lambda b: b.add("text", "string", b"line one\nline two")),
    (("port", "u16", "8080"), lambda b: b.add("port", "u16", "8080")),
    (("port_b", "i16", b"-12"), lambda b: b.add("port_b", "i16", b"-12")),
    (("mac", "hex2bin", "02A0B1000101"), lambda b: b.add("mac", "hex2bin", "02A0B1000101")),
    (("psk", "base64", "c2VjcmV0"), lambda b: b.add("psk", "base64", "c2VjcmV0")),
    (("namespace", "cfg"), lambda b: b.add_namespace("cfg")),
    (("count", "u8", 1), lambda b: b.add_integer("count", "u8", 1)),
]


def single_calls(calls: list[Callable[[kelp.ImageBuilder], None]], builder: kelp.ImageBuilder) -> None:
    for call in calls:
        call(builder)


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("encrypted", [False, True], ids=["plain", "encrypted"])
def test_rows_give_the_image_of_the_single_calls(version: int, encrypted: bool) -> None:
    key = kelp.EncryptionKey.read_keys_file(TEST_KEYS) if encrypted else None
    many = kelp.ImageBuilder(0x6000, version, key)
    many.add_many(row for row, _ in ROWS_AND_CALLS)
    single = kelp.ImageBuilder(0x6000, version, key)
    single_calls([call for _, call in ROWS_AND_CALLS], single)
    assert many.page_fill == single.page_fill
    assert many.finish() == single.finish()


def csv_rows(csv_path: Path, files_from: Path) -> list[Any]:
    """The rows of a CSV file in the generator's format, file rows read as bytes."""
    lines = [line for line in csv_path.read_text().splitlines() if not line.startswith("#")]
    rows: list[Any] = []
    for record in csv.DictReader(lines):
        if record["type"] == "namespace":
            rows.append(("namespace", record["key"]))
        elif record["type"] == "file":
            rows.append((record["key"], record["encoding"],
                         (files_from / record["value"]).read_bytes()))
        else:
            rows.append((record["key"], record["encoding"], record["value"]))
    return rows


@pytest.mark.parametrize("version", [1, 2])
def test_rows_of_a_csv_table_give_the_image_of_build_csv(
    tmp_path: Path, source: Path, version: int
) -> None:
    csv_path = source / "examples" / "sample.csv"
    if version == 1:  # without the 9000-byte firmware, which version 1 cannot hold
        lines = csv_path.read_text().splitlines(keepends=True)
        csv_path = tmp_path / "sample_v1.csv"
        csv_path.write_text("".join(line for line in lines if not line.startswith("firmware,")))
    builder = kelp.ImageBuilder(0x6000, version)
    builder.add_many(csv_rows(csv_path, source))
    assert builder.finish() == kelp.build_csv(csv_path, 0x6000, version, cwd=source)


def test_rows_beyond_one_batch_from_a_generator() -> None:
    # More rows than are stored at a time, spread over several pages.
    def rows() -> Iterator[Any]:
        for index in range(700):
            if index % 200 == 0:
                yield ("namespace", f"ns{index}")
            yield (f"k{index}", "u32", index)

    many = kelp.ImageBuilder(0x10000)
    many.add_many(rows())
    single = kelp.ImageBuilder(0x10000)
    for row in rows():
        if row[0] == "namespace":
            single.add_namespace(row[1])
        else:
            single.add_integer(*row)
    assert len(many.page_fill) > 1
    assert many.finish() == single.finish()


START = [("namespace", "cfg"), ("a", "u8", 1)]
THEN = [("b", "u8", 2)]

# A refused row after START: the error, its key, and whether it leaves no
# trace at all (an item that finds no page left marks the page FULL, as its
# single call does).
REFUSED_ROWS = [
    ("key too long", ("sixteen_bytes_ke", "u8", 1), kelp.InputError, "sixteen_bytes_ke", True),
    ("u8 above", ("n", "u8", 256), kelp.RangeError, "n", True),
    ("i8 below", ("n", "i8", -129), kelp.RangeError, "n", True),
    ("beyond 64 bits", ("n", "u64", 2**64), kelp.RangeError, "n", True),
    ("below -2**63", ("n", "i64", -2**63 - 1), kelp.RangeError, "n", True),
    ("int, not an integer encoding", ("n", "string", 1), kelp.InputError, "n", True),
    ("unknown encoding", ("n", "u24", "1"), kelp.InputError, "n", True),
    ("not a number", ("n", "u32", "forty"), kelp.ConversionError, "n", True),
    ("odd hex", ("h", "hex2bin", "abc"), kelp.InputError, "h", True),
    ("string too long", ("s", "string", "x" * 1984), kelp.InputError, "s", True),
    ("not UTF-8 bytes", ("s", "string", b"\xff"), kelp.ConversionError, "s", True),
    ("version-1 blob too long", ("b", "binary", bytes(1985)), kelp.InputError, "b", True),
    ("no page left", ("b", "binary", bytes(1984)), kelp.InsufficientSizeError, "b", False),
]


def as_single_call(builder: kelp.ImageBuilder, row: Any) -> None:
    if row[0] == "namespace" and len(row) == 2:
        builder.add_namespace(row[1])
    elif isinstance(row[2], int):
        builder.add_integer(*row)
    else:
        builder.add(*row)


def small_builder() -> kelp.ImageBuilder:
    builder = kelp.ImageBuilder(0x2000, version=1)  # one regular page
    builder.add_binary("fill", bytes(1900))
    return builder


@pytest.mark.parametrize("row,error,key,no_trace", [r[1:] for r in REFUSED_ROWS],
                         ids=[r[0] for r in REFUSED_ROWS])
def test_refused_row_raises_as_its_call_and_leaves_the_rows_before_it(
    row: Any, error: type, key: str, no_trace: bool
) -> None:
    builder = small_builder()
    with pytest.raises(error) as raised:
        builder.add_many(START + [row] + THEN)
    assert (raised.value.key, raised.value.row) == (key, len(START))
    assert not str(raised.value).startswith("Error")

    # The same calls one by one raise the same and leave the same builder.
    single = small_builder()
    for before in START:
        as_single_call(single, before)
    with pytest.raises(error) as raised_single:
        as_single_call(single, row)
    assert str(raised_single.value) == str(raised.value)
    assert raised_single.value.row is None

    if no_trace:  # with no page left, so would the next row be refused
        builder.add_many(THEN)
        single.add_many(THEN)
    image = builder.finish()
    assert image == single.finish()
    if no_trace:
        prefix_only = small_builder()
        prefix_only.add_many(START + THEN)
        assert image == prefix_only.finish()


# Objects that are no row: TypeError (BufferError for a view that is not
# contiguous), the rows before them added.
NOT_ROWS = [
    ("list", ["k", "u8", 1], TypeError),
    ("four fields", ("k", "data", "u8", 1), TypeError),
    ("one field", ("namespace",), TypeError),
    ("two fields, no namespace", ("k", "u8"), TypeError),
    ("key not str", (b"k", "u8", 1), TypeError),
    ("encoding not str", ("k", None, 1), TypeError),
    ("float value", ("k", "u8", 1.5), TypeError),
    ("None value", ("k", "string", None), TypeError),
    ("key with a lone surrogate", ("\udcff", "u8", 1), TypeError),
    ("strided view", ("k", "binary", memoryview(bytes(8))[::2]), BufferError),
]


@pytest.mark.parametrize("row,error", [r[1:] for r in NOT_ROWS], ids=[r[0] for r in NOT_ROWS])
def test_an_object_that_is_no_row_raises_with_the_rows_before_it_added(row: Any, error: type) -> None:
    builder = kelp.ImageBuilder(0x3000)
    with pytest.raises(error) as raised:
        builder.add_many(START + [row] + THEN)
    assert not isinstance(raised.value, kelp.Error)
    if error is TypeError:
        assert str(raised.value).startswith(f"row {len(START)} ")
    expected = kelp.ImageBuilder(0x3000)
    expected.add_many(START)
    assert builder.finish() == expected.finish()


def test_what_the_iterable_raises_ends_the_call_with_the_rows_before_it_added() -> None:
    def rows() -> Iterator[Any]:
        yield from START
        raise LookupError("no more units")

    builder = kelp.ImageBuilder(0x3000)
    with pytest.raises(LookupError, match="no more units"):
        builder.add_many(rows())
    expected = kelp.ImageBuilder(0x3000)
    expected.add_many(START)
    assert builder.finish() == expected.finish()


def test_finished_builder_raises_state_error_for_rows() -> None:
    builder = kelp.ImageBuilder(0x3000)
    builder.finish()
    with pytest.raises(kelp.StateError) as raised:
        builder.add_many(START)
    assert raised.value.row == 0


def test_threads_add_rows_to_their_builders_at_once(
    in_threads: Callable[[Callable[[], bytes]], list[bytes]]
) -> None:
    rows = [("namespace", "t")] + [(f"k{i}", "u16", i) for i in range(400)]

    def build() -> bytes:
        builder = kelp.ImageBuilder(0x10000)
        builder.add_many(rows)
        return builder.finish()

    image = build()
    results = in_threads(build)
    assert len(results) == 20 and all(result == image for result in results)
