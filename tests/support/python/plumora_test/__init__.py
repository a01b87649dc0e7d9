"""What the project's Python tests and measurement scripts share: the test
driver's client (driver), and the WebDriver client with the program and X
helpers (webdriver). CTest and the scripts put tests/support/python on
PYTHONPATH."""
