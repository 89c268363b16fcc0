"""The evaluation hot paths of zelvan.parametrization in plain Python, class by class (bench_parametrization.py)."""

from __future__ import annotations

import datetime
import logging
import warnings
from abc import ABC, abstractmethod

import numpy as np

import zelvan.parametrization as zp
from zelvan.errors import UserError, _ParamNotFoundError

from plain.calls import PyAttrGroup

NS = vars(zp)
AutodeskFile, ChatConversation, Color = NS["AutodeskFile"], NS["ChatConversation"], NS["Color"]
GeoPoint, GeoPolyline, GeoPolygon = NS["GeoPoint"], NS["GeoPolyline"], NS["GeoPolygon"]
Entity, FileResource = NS["Entity"], NS["FileResource"]

py_logger = logging.getLogger("bench.parametrization")


# ---------------------------------------------------------------------------
# The same hot paths in plain Python


def _get_key_recursive(params, key):
    value = params
    try:
        for part in key.split("."):
            value = value[part]
    except KeyError:
        if key in params:
            return params[key]
        raise _ParamNotFoundError(key) from None
    return value


def _check_string_in_params(params, *operands):
    for operand in operands:
        if isinstance(operand, str):
            try:
                _get_key_recursive(params, operand)
            except _ParamNotFoundError:
                return
            warnings.warn(f"Operand '{operand}' is found in the params. Did you mean to use Lookup('{operand}') instead?")


class Lookup:
    def __init__(self, target):
        if not isinstance(target, str):
            raise NotImplementedError("Can only lookup string")
        self._target = target

    def __repr__(self):
        return f"Lookup('{self._target}')"

    def _evaluate(self, params):
        return _get_key_recursive(params, self._target)


class RowLookup:
    def __init__(self, target):
        if not isinstance(target, str):
            raise NotImplementedError("Can only lookup string")
        self._target = target

    def __repr__(self):
        return f"RowLookup('{self._target}')"

    def _evaluate(self, row_params):
        return _get_key_recursive(row_params, self._target)


class FunctionLookup:
    pass  # not used by the workloads; present so that the isinstance tests read as in the module


class BoolOperator(ABC):
    @abstractmethod
    def _evaluate(self, params) -> bool:
        pass


def _boolean_value(operand, params):
    if isinstance(operand, (Lookup, BoolOperator)):
        value = operand._evaluate(params)
        if not isinstance(value, bool):
            raise TypeError(operand)
        return value
    return operand


class And(BoolOperator):
    def __init__(self, *operands):
        self._operands = operands

    def _evaluate(self, params):
        result = True
        for operand in self._operands:
            result = result and _boolean_value(operand, params)
        return result


class Or(BoolOperator):
    def __init__(self, *operands):
        self._operands = operands

    def _evaluate(self, params):
        result = False
        for operand in self._operands:
            result = result or _boolean_value(operand, params)
        return result


class IsEqual(BoolOperator):
    def __init__(self, operand1, operand2):
        self._operand1 = operand1
        self._operand2 = operand2

    def _evaluate(self, params):
        _check_string_in_params(params, self._operand1, self._operand2)
        value1 = self._operand1
        if isinstance(value1, (Lookup, BoolOperator)):
            value1 = value1._evaluate(params)
        value2 = self._operand2
        if isinstance(value2, (Lookup, BoolOperator)):
            value2 = value2._evaluate(params)
        if type(value1) != type(value2):
            return False
        if isinstance(value1, float):
            return np.allclose(value1, value2)
        return value1 == value2


class IsNotEqual(IsEqual):
    def _evaluate(self, params):
        return not super()._evaluate(params)


class DynamicArrayConstraint:
    def __init__(self, dynamic_array_name, operand):
        self._dynamic_array_name = dynamic_array_name
        self._operand = operand

    def __repr__(self):
        return f"DynamicArrayConstraint('{self._dynamic_array_name}', ...)"

    def _evaluate(self, params):
        rows = _get_key_recursive(params, self._dynamic_array_name)
        if not isinstance(rows, list):
            return True
        result = []
        for row in rows:
            row_params = dict(params)
            row_params["$row"] = row
            result.append(self._operand._evaluate(row_params))
        return result


class Field(ABC):
    def __init__(self, *, ui_name, name=None, prefix=None, suffix=None, default=None, flex=None, visible=True,
                 description=None):
        self._ui_name = ui_name
        self._visible = visible
        self._description = description
        self._flex = flex
        self._name = name
        self._prefix = prefix
        self._suffix = suffix
        self._default = default

    @classmethod
    def _handle_visible_constraint(cls, constraint, params, dynamic_array_name=None, *, entity_id, entity_name,
                                   workspace_id):
        visible, exception = None, None
        try:
            visible = cls._get_visibility(constraint, params, dynamic_array_name, entity_id=entity_id,
                                          entity_name=entity_name, workspace_id=workspace_id)
        except Exception as e:
            exception = {"origin": "visible", "message": str(e) if isinstance(e, UserError) else None}
            py_logger.exception("", exc_info=e)
        return visible, exception

    @classmethod
    def _get_visibility(cls, visible, params, dynamic_array_name, *, entity_id, entity_name, workspace_id):
        if dynamic_array_name is None:
            if isinstance(visible, (DynamicArrayConstraint, RowLookup)):
                warnings.warn(f"Operand {visible} is used on a field which is not part of a dynamic array. "
                              "Constraint is ignored and visibility will be set to True.")
                return True
            return cls._get_valid_visible_evaluation(visible, params, entity_id=entity_id, entity_name=entity_name,
                                                     workspace_id=workspace_id)
        rows = _get_key_recursive(params, dynamic_array_name)
        if rows is None:
            return []
        if isinstance(visible, RowLookup):
            return [cls._get_valid_visible_evaluation(visible, row_params, entity_id=entity_id,
                                                      entity_name=entity_name, workspace_id=workspace_id)
                    for row_params in rows]
        evaluation = cls._get_valid_visible_evaluation(visible, params, entity_id=entity_id,
                                                       entity_name=entity_name, workspace_id=workspace_id)
        if isinstance(evaluation, bool):
            return [evaluation] * len(rows)
        if len(evaluation) == len(rows):
            return evaluation
        warnings.warn(f"Operand {visible} that is used to set the visibility of a field within a dynamic array does "
                      "not evaluate to the correct amount of rows. Constraint is ignored and will be set to True for "
                      "each row.")
        return [True] * len(rows)

    @staticmethod
    def _get_valid_visible_evaluation(operand, params, *, entity_id, entity_name, workspace_id):
        if isinstance(operand, bool):
            return operand
        try:
            if callable(operand):
                evaluation = operand(params=params, entity_id=entity_id, entity_name=entity_name,
                                     workspace_id=workspace_id)
            else:
                evaluation = operand._evaluate(params)
        except TypeError:
            warnings.warn(f"Operand '{operand}' that is used to set visibility of an input field does not evaluate "
                          "to a boolean, please check your logic. Visibility will be set to True.")
            evaluation = True
        except _ParamNotFoundError as e:
            warnings.warn(f"Operand 'Lookup({e._key})' that is used to set visibility of an input field points to a "
                          "target which cannot be found in the parametrization, please check your logic. Visibility "
                          "will be set to True.")
            evaluation = True
        if isinstance(evaluation, list):
            if all(isinstance(item, bool) for item in evaluation):
                return evaluation
            warnings.warn(f"Operand '{operand}' that is used to set visibility of an input field does not evaluate "
                          "to a list of booleans, please check your logic. Visibility will be set to True.")
            return [True] * len(evaluation)
        if not isinstance(evaluation, bool):
            warnings.warn(f"Operand '{operand}' that is used to set visibility of an input field does not evaluate "
                          "to a boolean, please check your logic. Visibility will be set to True.")
            return True
        return evaluation

    @classmethod
    def _get_min_max(cls, constraint, params, dynamic_array_name=None, *, entity_id, entity_name, workspace_id):
        if constraint is None:
            return None
        keywords = dict(entity_id=entity_id, entity_name=entity_name, workspace_id=workspace_id)
        if dynamic_array_name is None:
            if isinstance(constraint, RowLookup):
                warnings.warn(f"Operand {constraint} is used on a field which is not part of a dynamic array. "
                              "Constraint is ignored and will be set to None.")
                return None
            if isinstance(constraint, (Lookup, FunctionLookup)) or callable(constraint):
                return cls._get_valid_min_max_evaluation(constraint, params, **keywords)
            return constraint
        rows = _get_key_recursive(params, dynamic_array_name)
        if isinstance(constraint, (Lookup, FunctionLookup)):
            evaluation = cls._get_valid_min_max_evaluation(constraint, params, **keywords)
            if isinstance(evaluation, list) and len(evaluation) != len(rows):
                warnings.warn(f"Constraint '{constraint}' used to set the min or max of a field within a dynamic "
                              "array does not evaluate to the correct amount of rows.")
            return evaluation
        if callable(constraint):
            evaluation = cls._get_valid_min_max_evaluation(constraint, params, **keywords)
            if isinstance(evaluation, list) and len(evaluation) != len(rows):
                warnings.warn(f"Callback function '{constraint.__name__}' used to set the min or max of a field within "
                              "a dynamic array does not evaluate to the correct amount of rows. Constraint is ignored "
                              "and will be set to None for each row.")
                return [None] * len(rows)
            return evaluation
        if isinstance(constraint, RowLookup):
            return [cls._get_valid_min_max_evaluation(constraint, row_params, **keywords) for row_params in rows]
        return constraint

    @staticmethod
    def _get_valid_min_max_evaluation(operand, params, *, entity_id, entity_name, workspace_id):
        try:
            if callable(operand):
                evaluation = operand(params=params, entity_id=entity_id, entity_name=entity_name,
                                     workspace_id=workspace_id)
            else:
                evaluation = operand._evaluate(params)
        except TypeError:
            warnings.warn(f"Operand '{operand}' that is used to set the min / max of an input field does not evaluate "
                          "to a number, please check your logic. Boundary will be set to None.")
            evaluation = None
        except _ParamNotFoundError as e:
            warnings.warn(f"Operand '{e._key}' that is used to set the min / max of an input field points to a target "
                          "which cannot be found in the parametrization, please check your logic. Boundary will be "
                          "set to None.")
            evaluation = None
        if isinstance(evaluation, list):
            if all(type(item) == int or type(item) == float for item in evaluation):
                return evaluation
            warnings.warn(f"Operand '{operand}' that is used to set the min / max of an input field does not evaluate "
                          "to a list of numbers, please check your logic. Boundary will be set to None.")
            return [None] * len(evaluation)
        if evaluation is None:
            return None
        if type(evaluation) != int and type(evaluation) != float:
            warnings.warn(f"Operand '{operand}' that is used to set the min / max of an input field does not evaluate "
                          "to a number, please check your logic. Boundary will be set to None.")
            return None
        return evaluation

    @abstractmethod
    def _generate_entity_type(self, name, **kwargs):
        pass

    @abstractmethod
    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        pass

    def _default_generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        entity_spec = self._generate_entity_type(name)
        callback_exceptions = []
        visible, exception = self._handle_visible_constraint(self._visible, params, dynamic_array_name,
                                                             entity_id=entity_id, entity_name=entity_name,
                                                             workspace_id=workspace_id)
        if exception:
            callback_exceptions.append(exception)
        entity_spec["visible"] = visible
        entity_spec["callback_exceptions"] = callback_exceptions
        reported = []
        if dynamic_array_name is None:
            reported = [{"label": self._ui_name, "parametrization_path": name, "message": e["message"]}
                        for e in callback_exceptions]
        return {"parametrization": entity_spec, "callback_exceptions": reported}


class TextField(Field):
    _type = "text"

    def __init__(self, ui_name, name=None, prefix=None, *, suffix=None, default=None, visible=True, flex=None,
                 description=None):
        super().__init__(ui_name=ui_name, name=name, prefix=prefix, suffix=suffix, default=default, flex=flex,
                         visible=visible, description=description)

    def _generate_entity_type(self, name, **kwargs):
        return {
            "name": self._name or name, "description": self._description, "parametrization_path": name,
            "type": self._type, "ui_name": self._ui_name, "prefix": self._prefix, "suffix": self._suffix,
            "options": [], "default": "" if self._default is None else self._default, "flex": self._flex,
            "visible": None, "callback_exceptions": [],
        }

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        return self._default_generate(name, params, entity_id=entity_id, entity_name=entity_name,
                                      workspace_id=workspace_id, dynamic_array_name=dynamic_array_name)


class NumberField(Field):
    _type = "number"

    def __init__(self, ui_name, name=None, prefix=None, *, suffix=None, default=None, step=None, min=None, max=None,
                 num_decimals=None, visible=True, flex=None, variant="standard", description=None):
        super().__init__(ui_name=ui_name, name=name, prefix=prefix, suffix=suffix, default=default, flex=flex,
                         visible=visible, description=description)
        self._step = step
        self._min = min
        self._max = max
        self._num_decimals = num_decimals
        self._variant = variant

    def _validate_parameters(self):
        if isinstance(self._min, str) or isinstance(self._max, str):
            raise ValueError("Min or max is of type str!")

    def _generate_entity_type(self, name, **kwargs):
        self._validate_parameters()
        options = {}
        if isinstance(self._min, (int, float)):
            options["min"] = self._min
        if isinstance(self._max, (int, float)):
            options["max"] = self._max
        spec = {
            "name": self._name or name, "description": self._description, "parametrization_path": name,
            "type": self._type, "ui_name": self._ui_name, "prefix": self._prefix, "suffix": self._suffix,
            "options": options, "default": self._default, "num_decimals": self._num_decimals, "flex": self._flex,
            "visible": None, "callback_exceptions": [],
        }
        if self._step is not None:
            spec["step"] = self._step
        if self._variant is not None:
            spec["variant"] = self._variant
        return spec

    def _handle_min_max_constraint(self, params, dynamic_array_name=None, *, origin, entity_id, entity_name,
                                   workspace_id):
        if origin == "min":
            constraint = self._min
        elif origin == "max":
            constraint = self._max
        else:
            raise ValueError("'origin' should be 'min' or 'max'")
        bound, exception = None, None
        try:
            bound = self._get_min_max(constraint, params, dynamic_array_name, entity_id=entity_id,
                                      entity_name=entity_name, workspace_id=workspace_id)
        except Exception as e:
            exception = {"origin": origin, "message": str(e) if isinstance(e, UserError) else None}
            py_logger.exception("", exc_info=e)
        return bound, exception

    def _handle_min_constraint(self, params, dynamic_array_name=None, *, entity_id, entity_name, workspace_id):
        return self._handle_min_max_constraint(params, dynamic_array_name, origin="min", entity_id=entity_id,
                                               entity_name=entity_name, workspace_id=workspace_id)

    def _handle_max_constraint(self, params, dynamic_array_name=None, *, entity_id, entity_name, workspace_id):
        return self._handle_min_max_constraint(params, dynamic_array_name, origin="max", entity_id=entity_id,
                                               entity_name=entity_name, workspace_id=workspace_id)

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        entity_spec = self._generate_entity_type(name)
        callback_exceptions = []
        visible, exception = self._handle_visible_constraint(self._visible, params, dynamic_array_name,
                                                             entity_id=entity_id, entity_name=entity_name,
                                                             workspace_id=workspace_id)
        if exception:
            callback_exceptions.append(exception)
        options = {}
        if visible:
            min_, exception = self._handle_min_constraint(params, dynamic_array_name, entity_id=entity_id,
                                                          entity_name=entity_name, workspace_id=workspace_id)
            if exception:
                callback_exceptions.append(exception)
            max_, exception = self._handle_max_constraint(params, dynamic_array_name, entity_id=entity_id,
                                                          entity_name=entity_name, workspace_id=workspace_id)
            if exception:
                callback_exceptions.append(exception)
            if min_ is not None:
                options["min"] = min_
            if max_ is not None:
                options["max"] = max_
        entity_spec["visible"] = visible
        entity_spec["options"] = options
        entity_spec["callback_exceptions"] = callback_exceptions
        reported = []
        if dynamic_array_name is None:
            reported = [{"label": self._ui_name, "parametrization_path": name, "message": e["message"]}
                        for e in callback_exceptions]
        return {"parametrization": entity_spec, "callback_exceptions": reported}


class IntegerField(NumberField):
    _type = "integer"

    def __init__(self, ui_name, name=None, prefix=None, *, suffix=None, default=None, step=None, min=None, max=None,
                 visible=True, flex=None, description=None):
        super().__init__(ui_name, name=name, prefix=prefix, suffix=suffix, default=default, step=step, min=min,
                         max=max, visible=visible, flex=flex, num_decimals=0, description=description, variant=None)


# The ordered attribute container, as bench_calls.py writes it in Python.
_AttrGroup = PyAttrGroup


class DynamicArray(_AttrGroup):
    _type = "DynamicArray"

    def __init__(self, ui_name, min=None, max=None, copylast=None, visible=True, default=None, *, name=None,
                 description=None, row_label=None):
        super().__init__()
        self._ui_name = ui_name
        self._name = name
        self._description = description
        self._min = min
        self._max = max
        self._copylast = copylast
        self._visible = visible
        self._default = [_serialize_params(row) for row in default] if default else []
        self._row_label = row_label

    def _generate_entity_type(self, name, *, view_methods=None, settings=None):
        array_items = []
        for field_name, element in self._attrs.items():
            if field_name.startswith("_"):
                continue
            element_name = getattr(element, "_name", None)
            if element_name and "." in element_name:
                raise ValueError("Setting 'name' using dot-notation of a field within a dynamic array is not "
                                 f"supported. Please fix field '{name}.{field_name}'.")
            array_items.append(element._generate_entity_type(field_name, view_methods=view_methods, settings=settings))
        spec = {
            "ui_name": self._ui_name, "name": self._name or name, "description": self._description,
            "row_label": self._row_label, "parametrization_path": name, "type": self._type, "dynamic": True,
            "options": {}, "arrayItems": array_items, "default": self._default, "visible": None,
            "callback_exceptions": [],
        }
        if self._copylast is not None:
            spec["options"] = {"copylast": self._copylast}
        return spec

    def _handle_min_max_constraint(self, params, *, origin, entity_id, entity_name, workspace_id):
        if origin == "min":
            min_max = self._min
        elif origin == "max":
            min_max = self._max
        else:
            raise ValueError("'origin' should be 'min' or 'max'")
        constraint, exception = None, None
        try:
            constraint = Field._get_min_max(min_max, params, entity_id=entity_id, entity_name=entity_name,
                                            workspace_id=workspace_id)
        except Exception as e:
            exception = {"origin": origin, "message": str(e) if isinstance(e, UserError) else None}
            py_logger.exception("", exc_info=e)
        return constraint, exception

    def _handle_min_constraint(self, params, *, entity_id, entity_name, workspace_id):
        return self._handle_min_max_constraint(params, origin="min", entity_id=entity_id, entity_name=entity_name,
                                               workspace_id=workspace_id)

    def _handle_max_constraint(self, params, *, entity_id, entity_name, workspace_id):
        return self._handle_min_max_constraint(params, origin="max", entity_id=entity_id, entity_name=entity_name,
                                               workspace_id=workspace_id)

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id):
        entity_spec = self._generate_entity_type(name)
        callback_exceptions, array_items = [], []
        rows_key = self._name or name
        for field_name, element in self._attrs.items():
            if field_name.startswith("_"):
                continue
            field = element._generate(field_name, params, dynamic_array_name=rows_key, entity_id=entity_id,
                                      entity_name=entity_name, workspace_id=workspace_id)
            array_items.append(field["parametrization"])
            for record in field["parametrization"].get("callback_exceptions", []):
                callback_exceptions.append({"label": entity_spec["ui_name"], "parametrization_path": name,
                                            "message": record["message"]})
        keywords = dict(entity_id=entity_id, entity_name=entity_name, workspace_id=workspace_id)
        min_, exception = self._handle_min_constraint(params, **keywords)
        if exception:
            callback_exceptions.append(exception)
        max_, exception = self._handle_max_constraint(params, **keywords)
        if exception:
            callback_exceptions.append(exception)
        visible, exception = Field._handle_visible_constraint(self._visible, params, **keywords)
        if exception:
            callback_exceptions.append(exception)
        len_default = len(self._default)
        options = dict(entity_spec.get("options", {}))
        if min_ is not None:
            options["min"] = min_
            if 0 < len_default < min_:
                warnings.warn("There are not enough default values provided for dynamic array "
                              f"`{entity_spec['ui_name']}`. Default values: {len_default}, minimum length "
                              f"{options['min']}.")
        if max_ is not None:
            options["max"] = max_
            if max_ < len_default:
                warnings.warn("There are too many default values provided for dynamic array "
                              f"`{entity_spec['ui_name']}`. Default values: {len_default}, maximum length "
                              f"{options['max']}.")
        entity_spec["arrayItems"] = array_items
        entity_spec["visible"] = visible
        entity_spec["options"] = options
        entity_spec["callback_exceptions"] = callback_exceptions
        summary = [{"label": self._ui_name, "parametrization_path": name, "message": e["message"]}
                   for e in callback_exceptions]
        return {"parametrization": entity_spec, "callback_exceptions": summary}


def _serialize_params(params):
    def _serialize_params_recursive(data):
        if isinstance(data, AutodeskFile):
            return _serialize_params_recursive(zp.AutodeskFileField._serialize_param(data))
        if isinstance(data, ChatConversation):
            return _serialize_params_recursive(zp.Chat._serialize_param(data))
        if isinstance(data, Color):
            return _serialize_params_recursive(zp.ColorField._serialize_param(data))
        if isinstance(data, GeoPoint):
            return _serialize_params_recursive(zp.GeoPointField._serialize_param(data))
        if isinstance(data, GeoPolyline):
            return _serialize_params_recursive(zp.GeoPolylineField._serialize_param(data))
        if isinstance(data, GeoPolygon):
            return _serialize_params_recursive(zp.GeoPolygonField._serialize_param(data))
        if isinstance(data, Entity):
            return NS["_EntityOptionField"]._serialize_param(data)
        if isinstance(data, FileResource):
            return zp.FileField._serialize_param(data)
        if isinstance(data, list):
            return [_serialize_params_recursive(item) for item in data]
        if isinstance(data, tuple):
            return _serialize_params_recursive(list(data))
        if isinstance(data, dict):
            return {key: _serialize_params_recursive(value) for key, value in data.items()}
        if isinstance(data, np.ndarray):
            return _serialize_params_recursive(data.tolist())
        if isinstance(data, np.floating):
            return float(data)
        if isinstance(data, np.integer):
            return int(data)
        if isinstance(data, (datetime.datetime, datetime.date)):
            return data.isoformat()
        try:
            if np.isnan(data).any():
                return None
        except TypeError:
            pass
        return data

    return {key: _serialize_params_recursive(value) for key, value in params.items()}
