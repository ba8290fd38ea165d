"""check_csv: every problem of a CSV file at once, each at its place."""

from pathlib import Path

import pytest

import kelp


def test_check_csv_finds_every_problem_at_its_place(
    tmp_path: Path, source: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    csv = tmp_path / "rows.csv"
    csv.write_text("key,type,encoding,value\nns,namespace,,\nn,data,u8,300\nh,data,hex2bin,abc\n"
                   "ok,data,u8,1\n")
    result = kelp.check_csv(csv, size=0x3000)
    assert not result.ok
    assert [(f.severity, f.line, f.column, f.key) for f in result.findings] == \
        [("error", 3, 4, "n"), ("error", 4, 4, "h")]
    monkeypatch.chdir(source)  # the sample's file rows are relative to the source tree
    clean = kelp.check_csv("examples/sample.csv", size=0x6000)
    assert clean.ok and clean.findings == []
    assert clean.smallest_partition_size is not None and clean.smallest_partition_size <= 0x6000
