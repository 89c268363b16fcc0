"""Connections of zelvan apps to outside programs and services."""
