"""Input-file generation over HTTP against the local service: temporary files (presigned upload, download),
the template service (reads the model document, checks it, uploads the input file it writes) and its
failures as the model reports them."""

import io
import json

import pytest
import requests

from zelvan.api_v1 import API
from zelvan.core import File, _post_on_addon_endpoint
from zelvan.errors import InternalError
from zelvan.external.pilebase import BearingPilesModel, TensionPilesModel

from pile_support import complete_model, parts  # noqa: F401 (fixture)
from support.services import check_model_document, pile_input_file


def test_presigned_upload_needs_its_own_fields(job_service):
    upload_url, upload_data, download_url = API()._generate_temporary_file_urls()
    for fields in ({**upload_data, "signature": "forged"}, {**upload_data, "extra": "1"}, {}):
        answer = requests.post(upload_url, data=fields, files={"file": b"x"})
        assert answer.status_code == 403
    assert requests.get(download_url).status_code == 404


def fill(document_bytes):
    """Upload a document, ask the template service for its input file, and read that back."""
    api = API()
    input_url = api._upload_temporary_file(io.BytesIO(document_bytes))
    upload_url, upload_data, download_url = api._generate_temporary_file_urls()
    _post_on_addon_endpoint("fillpilebasetemplate/v2/jobs/",
                            {"input_url": input_url, "upload_url": upload_url, "upload_data": upload_data}, timeout=60)
    return File.from_url(download_url).getvalue_binary()


@pytest.mark.parametrize("model_class", [BearingPilesModel, TensionPilesModel])
def test_generated_input_file_is_the_templates_of_the_uploaded_document(job_service, parts, model_class):
    model = complete_model(model_class, parts)
    result = model.generate_input_file()
    assert isinstance(result, io.BytesIO) and result.tell() == 0
    uploaded = json.dumps(model._generate_input()).encode()
    assert result.getvalue() == pile_input_file(uploaded, check_model_document(uploaded))
    assert result.getvalue() == fill(uploaded)   # the same document gives the same file
    assert uploaded in job_service.temporary_files.values()
    [request] = job_service.requests_to("POST", r"/api/addons/fillpilebasetemplate/v2/jobs/")[:1]
    assert list(json.loads(request.body)) == ["input_url", "upload_url", "upload_data"]

    as_file = model.generate_input_file(as_file=True)
    assert isinstance(as_file, File) and as_file.getvalue_binary() == result.getvalue()
    assert len(job_service.requests_to("POST", r"/api/addons/fillpilebasetemplate/v2/jobs/")) == 3


def test_a_failing_template_service_reaches_the_model_as_its_message(job_service, parts):
    job_service.addons["fillpilebasetemplate/v2/jobs/"] = lambda service, request: (500, {"detail": "template broke"})
    with pytest.raises(Exception) as caught:
        complete_model(BearingPilesModel, parts).generate_input_file()
    assert type(caught.value) is Exception
    assert str(caught.value) == "Input file could not be generated, please check your model"
    assert isinstance(caught.value.__cause__, InternalError)
    assert str(caught.value.__cause__) == ("Add-on service 'fillpilebasetemplate/v2/jobs/' failed with status 500: "
                                           "template broke")


@pytest.mark.parametrize("document, detail", [
    (b"[1, 2]", "members"),
    (b"{\"model_type\": 0}", "members"),
    ("{\"é\": 1}".encode(), "ASCII"),
    (b"not json", "not JSON"),
])
def test_the_template_service_refuses_what_is_no_model_document(job_service, document, detail):
    with pytest.raises(InternalError, match=detail):
        fill(document)


def test_the_service_checks_soil_names_and_layers(job_service, parts):
    document = complete_model(TensionPilesModel, parts)._generate_input()
    wrong_names = dict(document, soil_names=["Zand"])
    with pytest.raises(InternalError, match="soil_names"):
        fill(json.dumps(wrong_names).encode())
    document["profiles"][0]["layers"][0]["material"] = "Veen"
    with pytest.raises(InternalError, match="layer 1: unknown soil 'Veen'"):
        fill(json.dumps(document).encode())
