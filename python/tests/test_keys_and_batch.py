"""Keys and keys files by the executables' rules, and factory batches with
their progress, manifest and refusals."""

import os
import shutil
from pathlib import Path
from typing import Callable

import pytest

import kelp
from conftest import TEST_KEYS


def test_key_forms_agree_and_never_show_the_secret() -> None:
    key = kelp.EncryptionKey.generate()
    assert kelp.EncryptionKey.from_bytes(key.to_bytes()) == key
    assert kelp.EncryptionKey.from_hex(key.to_hex().upper()) == key
    assert key != kelp.EncryptionKey.generate()
    assert key.to_hex() not in repr(key)


def test_keys_file_round_trip_is_the_generators_format(
    tmp_path: Path, source: Path, generate: Callable[..., bytes]
) -> None:
    key = kelp.EncryptionKey.generate()
    keys = tmp_path / "keys.bin"
    key.write_keys_file(keys)
    assert os.stat(keys).st_mode & 0o777 == 0o600
    assert kelp.EncryptionKey.read_keys_file(keys) == key
    # The generator encrypts with it as the module does.
    output = tmp_path / "gen.bin"
    expected = generate(["encrypt", "examples/sample.csv", str(output), "0x6000",
                         "--inputkey", str(keys)], source, output)
    assert kelp.build_csv(source / "examples" / "sample.csv", 0x6000, key=key,
                          cwd=source) == expected


def test_keys_file_never_replaces_a_file(tmp_path: Path) -> None:
    taken = tmp_path / "taken.bin"
    taken.write_bytes(b"mine")
    with pytest.raises(kelp.KeysFileExistsError) as raised:
        kelp.EncryptionKey.generate().write_keys_file(taken)
    assert isinstance(raised.value, FileExistsError)
    assert raised.value.file == str(taken)
    assert taken.read_bytes() == b"mine"
    assert os.listdir(tmp_path) == ["taken.bin"]


def test_short_keys_file_is_refused(tmp_path: Path) -> None:
    short = tmp_path / "short.bin"
    short.write_bytes(bytes(63))
    with pytest.raises(kelp.OptionError):
        kelp.EncryptionKey.read_keys_file(short)


def factory(tmp_path: Path, source: Path) -> Path:
    shutil.copytree(source / "examples" / "factory", tmp_path / "factory")
    return tmp_path / "factory"


def test_batch_reports_progress_and_returns_the_manifest(
    tmp_path: Path, source: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    inputs = factory(tmp_path, source)
    seen: list[tuple[str, int, int]] = []
    monkeypatch.chdir(inputs)  # the template's file rows are relative to the working directory
    result = kelp.run_batch("template.csv", "devices.csv", 0x6000, id_column="serial",
                            outdir=tmp_path / "out", keygen=True, jobs=2,
                            progress=lambda p: seen.append((p.stage, p.done, p.total)))
    ids = [device.id for device in result.devices]
    assert ids == ["KS100-000101", "KS100-000102", "KS100-000103", "KS100-000104"]
    assert {stage for stage, _, _ in seen} == {"check", "write"}
    assert ("write", 4, 4) in seen
    manifest = (tmp_path / "out" / "manifest.csv").read_text().splitlines()
    assert manifest[0] == "id,image,keys_file,sha256"
    for device, line in zip(result.devices, manifest[1:]):
        assert line == f"{device.id},{device.image},{device.keys_file},{device.sha256}"
        assert (tmp_path / "out" / device.image).stat().st_size == 0x6000
        key = kelp.EncryptionKey.read_keys_file(tmp_path / "out" / str(device.keys_file))
        assert key.to_bytes() != bytes(64)


def test_refused_batch_lists_every_problem_and_writes_nothing(
    tmp_path: Path, source: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    inputs = factory(tmp_path, source)
    rows = (inputs / "devices.csv").read_text().splitlines()
    header = next(i for i, row in enumerate(rows) if row.startswith("serial,"))
    first = rows[header + 1].split(",")
    rows[header + 1] = ",".join([first[0], "0zz", *first[2:]])  # not hexadecimal
    rows.append(rows[header + 2])  # an identifier twice
    (inputs / "devices.csv").write_text("\n".join(rows) + "\n")
    monkeypatch.chdir(inputs)
    with pytest.raises(kelp.BatchError) as raised:
        kelp.run_batch("template.csv", "devices.csv", 0x6000, id_column="serial",
                       outdir=tmp_path / "out")
    problems = raised.value.problems
    assert [(p.line, p.column) for p in problems] == [(header + 2, 2), (len(rows), 1)]
    assert all(p.file == "devices.csv" for p in problems)
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


def test_what_the_progress_callback_raises_ends_the_batch_with_its_files_removed(
    tmp_path: Path, source: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    inputs = factory(tmp_path, source)
    monkeypatch.chdir(inputs)

    def stop_while_writing(progress: kelp.BatchProgress) -> None:
        if progress.stage == "write" and progress.done > 0:
            raise KeyError("stop")

    with pytest.raises(KeyError):
        kelp.run_batch("template.csv", "devices.csv", 0x6000, id_column="serial",
                       outdir=tmp_path / "out", jobs=1, progress=stop_while_writing)
    assert [p.name for p in (tmp_path / "out").rglob("*") if p.is_file()] == []


def test_keygen_and_inputkey_exclude_each_other(tmp_path: Path) -> None:
    with pytest.raises(kelp.OptionError):
        kelp.run_batch("t.csv", "v.csv", 0x6000, id_column="id", outdir=tmp_path,
                       keygen=True, inputkey=TEST_KEYS)
