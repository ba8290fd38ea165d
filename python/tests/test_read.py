"""Reading images back: values with their types and standing, findings on
damaged images, content differences, and the key rule."""

from pathlib import Path

import pytest

import kelp
from conftest import TEST_KEYS


def sample(source: Path, key: "kelp.EncryptionKey | None" = None) -> bytes:
    return kelp.build_csv(source / "examples" / "sample.csv", 0x6000, key=key, cwd=source)


def test_read_gives_typed_current_values(source: Path, tmp_path: Path) -> None:
    path = tmp_path / "sample.bin"
    path.write_bytes(sample(source))
    for image in (kelp.read(path), kelp.read(path.read_bytes())):
        content = image.namespaces()
        device, wifi = content["device"], content["wifi"]
        assert device["boot_count"] == 7 and device["temperature"] == -40
        assert device["uptime"] == 2**64 - 1 and device["epoch"] == -(2**63)
        assert device["name"] == "kelp sensor 01"
        assert device["model"] == b"KS-100"
        assert wifi["psk"] == b"secret-passphrase"
        assert len(wifi["firmware"]) == 9000
        assert all(v.standing == "current" for v in image.values)
        typed = {(v.namespace, v.key): (v.type, type(v.value)) for v in image.values}
        assert typed[("device", "temperature")] == ("i8", int)
        assert typed[("device", "name")] == ("string", str)
        assert typed[("wifi", "firmware")] == ("blob", bytes)
        assert image.size == 0x6000 and len(image.pages) == 6
        assert image.pages[0].state == "FULL" and image.pages[0].items[0].key == "device"


def test_read_with_the_key_and_refuses_another(source: Path, tmp_path: Path) -> None:
    key = kelp.EncryptionKey.read_keys_file(TEST_KEYS)
    encrypted = sample(source, key)
    plain = sample(source)
    assert kelp.read(encrypted, key).namespaces() == kelp.read(plain).namespaces()
    assert kelp.diff(encrypted, plain, key_a=key) == []
    assert kelp.verify(encrypted, key, generator=True) == []
    without = kelp.read(encrypted)  # read as it is, with the sign that it needs a key
    assert without.none_verify and without.namespaces() == {}
    assert not kelp.read(plain).none_verify
    path = tmp_path / "encrypted.bin"
    path.write_bytes(encrypted)
    other = kelp.EncryptionKey.generate()
    refused = [
        lambda: kelp.read(path, other),
        lambda: kelp.read(plain, key),  # a plain image under a key
        lambda: kelp.verify(path, other),
        lambda: kelp.diff(path, plain, key_a=other),
        lambda: kelp.diff(plain, path),  # no key: an encrypted image has no content to compare
    ]
    for call in refused:
        with pytest.raises(kelp.WrongKeyError) as raised:
            call()
        assert "verifies" in str(raised.value)
    with pytest.raises(kelp.WrongKeyError) as raised:
        kelp.read(path, other)
    assert raised.value.file == str(path)


def test_verify_finds_nothing_in_generated_images_and_names_the_damage(source: Path) -> None:
    image = bytearray(sample(source))
    assert kelp.verify(image, generator=True) == []
    first = kelp.read(image).pages[0].items[1]  # boot_count
    image[first.offset + 24] ^= 0x01  # its value byte
    findings = kelp.verify(image)
    assert [(f.severity, f.page, f.entry, f.key) for f in findings] == \
        [("violation", 0, first.entry, "boot_count")]
    assert findings[0].offset == first.offset and "CRC" in findings[0].message
    damaged = kelp.read(image)
    assert "boot_count" not in damaged.namespaces()["device"]
    assert [(u.page, u.entry, u.key) for u in damaged.unread] == [(0, first.entry, "boot_count")]
    assert "CRC" in damaged.unread[0].reason


def test_diff_compares_content(source: Path, tmp_path: Path) -> None:
    before = sample(source)
    builder = kelp.ImageBuilder(0x6000)
    builder.add_namespace("device")
    builder.add_integer("boot_count", "u8", 8)
    after = builder.finish()
    changes = {(c.change, c.namespace, c.key): (c.before, c.after) for c in kelp.diff(before, after)}
    assert changes[("changed", "device", "boot_count")] == (7, 8)
    assert changes[("removed", "device", "name")] == ("kelp sensor 01", None)
    assert ("namespace removed", "wifi", "") in changes
    assert kelp.diff(before, before) == []


def test_unreadable_image_is_a_file_error(tmp_path: Path) -> None:
    with pytest.raises(kelp.FileError) as raised:
        kelp.read(tmp_path / "absent.bin")
    assert raised.value.file == str(tmp_path / "absent.bin")


