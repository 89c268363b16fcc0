"""The package services that the pile and analysis modules take from the plain-Python modules: D-Series colours,
GEF data, the temporary files of the API client and the add-on service call."""

import io
import json

import pytest
import requests

from zelvan import core
from zelvan.api_v1 import API
from zelvan.core import Color, File
from zelvan.errors import InternalError
from zelvan.geo import GEFData

# --- colours ------------------------------------------------------------------------------------


def test_white():
    assert Color.white() == Color(255, 255, 255)
    assert Color.white().deltares == 16777215


@pytest.mark.parametrize("number, rgb", [
    (0, (0, 0, 0)),
    (255, (255, 0, 0)),
    (256, (0, 1, 0)),
    (65536, (0, 0, 1)),
    (710639, (239, 215, 10)),
    (16777215, (255, 255, 255)),
])
def test_deltares_numbers_are_red_plus_256_green_plus_65536_blue(number, rgb):
    colour = Color.from_deltares(number)
    assert (colour.r, colour.g, colour.b) == rgb
    assert colour.deltares == number
    assert json.dumps(colour.deltares) == str(number)


@pytest.mark.parametrize("number, error", [(-1, ValueError), (16777216, ValueError), (1.0, TypeError),
                                           (True, TypeError), ("255", TypeError)])
def test_deltares_numbers_out_of_range_or_type_are_refused(number, error):
    with pytest.raises(error):
        Color.from_deltares(number)


# --- GEF data -----------------------------------------------------------------------------------


def test_gef_data_holds_what_the_file_gives_and_nothing_else():
    gef = GEFData({"name": "CPT-1", "elevation": [-100, -200], "qc": [1.0, 2.0], "gef_file_date": "2021-01-15"})
    assert (gef.name, gef.elevation, gef.qc, gef.gef_file_date) == ("CPT-1", [-100, -200], [1.0, 2.0], "2021-01-15")
    assert getattr(gef, "fs", None) is None and not hasattr(gef, "Rf")
    assert repr(gef) == "GEFData(name='CPT-1')"


def test_gef_data_attribute_names_must_be_identifiers():
    with pytest.raises(ValueError):
        GEFData({"not a name": 1})


# --- temporary files and the add-on service, over HTTP ------------------------------------------


def test_temporary_file_round_trip(job_service):
    api = API()
    upload_url, upload_data, download_url = api._generate_temporary_file_urls()
    assert upload_url.startswith(job_service.base_url) and download_url.startswith(job_service.base_url)
    assert isinstance(upload_data, dict)
    stream = io.BytesIO(b"model document \xe9")
    stream.seek(5)
    url = api._upload_temporary_file(stream)
    assert stream.tell() == 5   # read from its start, left where it was
    assert File.from_url(url).getvalue_binary() == b"model document \xe9"
    [upload] = job_service.requests_to("POST", r"/temporary-upload/\d+/")
    assert b'Content-Disposition: form-data; name="key"\r\n\r\ntemporary/' in upload.body
    assert all(r.header("Authorization") == "Bearer job-token-1"
               for r in job_service.requests_to("POST", r"/api/temporary-files/"))


def test_temporary_file_failures_raise_internal_error(job_service, monkeypatch):
    monkeypatch.setenv("ZELVAN_API_ENDPOINT", job_service.base_url + "/elsewhere/")
    with pytest.raises(InternalError, match=r"^Temporary file location could not be created \(status 404\)\.$"):
        API()._generate_temporary_file_urls()


def test_a_refused_temporary_upload_raises_internal_error(job_service, monkeypatch):
    upload_url, upload_data, download_url = API()._generate_temporary_file_urls()
    monkeypatch.setattr(API, "_generate_temporary_file_urls",
                        lambda self: (upload_url.replace("/temporary-upload/", "/nowhere/"), upload_data, download_url))
    with pytest.raises(InternalError, match=r"^Temporary file could not be uploaded \(status 404\)\.$"):
        API()._upload_temporary_file(io.BytesIO(b"x"))


def fill_template(service, body):
    """An add-on of the template-service kind: reads the input, leaves its result at the upload location."""
    document = requests.get(body["input_url"], timeout=10).content
    files = {"file": ("file", b"filled: " + document)}
    answer = requests.post(body["upload_url"], data=body["upload_data"], files=files, timeout=10)
    return (200, {"done": True}) if answer.status_code == 204 else (500, {"detail": "upload failed"})


def test_add_on_service_round_trip(job_service):
    job_service.addons["fillpilebasetemplate/v2/jobs/"] = fill_template
    api = API()
    input_url = api._upload_temporary_file(io.BytesIO(b'{"model": 1}'))
    upload_url, upload_data, download_url = api._generate_temporary_file_urls()
    body = {"input_url": input_url, "upload_url": upload_url, "upload_data": upload_data}
    assert core._post_on_addon_endpoint("fillpilebasetemplate/v2/jobs/", body, timeout=60) == {"done": True}
    assert File.from_url(download_url).getvalue_binary() == b'filled: {"model": 1}'
    [call] = job_service.requests_to("POST", r"/api/addons/fillpilebasetemplate/v2/jobs/")
    assert json.loads(call.body) == body and call.header("Authorization") == "Bearer job-token-1"


@pytest.mark.parametrize("addon, text", [
    (None, "Add-on service 'fill/' failed with status 404: No add-on service at 'fill/'."),
    (lambda service, body: (500, {"detail": "template broke"}),
     "Add-on service 'fill/' failed with status 500: template broke"),
    (lambda service, body: (400, b"plain text"), "Add-on service 'fill/' failed with status 400"),
])
def test_add_on_service_failures_raise_internal_error(job_service, addon, text):
    if addon is not None:
        job_service.addons["fill/"] = addon
    with pytest.raises(InternalError) as caught:
        core._post_on_addon_endpoint("fill/", {"a": 1})
    assert str(caught.value) == text


# --- the streamed multipart body ----------------------------------------------------------------


def test_multipart_body_rewinds_to_any_position():
    payload = bytes(range(256)) * 40
    with File.from_data(b"skip" + payload).open_binary() as reader:
        reader.seek(4)
        encoder = core._MultipartEncoder({"key": "a"}, reader)
        whole = encoder.read()
        assert len(whole) == len(encoder) == encoder.tell()
        assert encoder.seek(0, io.SEEK_END) == len(encoder) and encoder.read(10) == b""
        # Into the fields, the file part and the closing boundary, from each end.
        head = whole.index(payload)
        for target in (0, 1, head - 1, head, head + 100, head + len(payload), len(whole) - 3, len(whole)):
            assert encoder.seek(target) == target == encoder.tell()
            assert encoder.read(50) + encoder.read() == whole[target:]
            encoder.seek(target - len(whole), io.SEEK_END)
            encoder.seek(0, io.SEEK_CUR)
            assert b"".join(encoder) == whole[target:]
        with pytest.raises(ValueError):
            encoder.seek(-1)
