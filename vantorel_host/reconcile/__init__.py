"""The reconciler: passes over every open payment, submission and refund that nobody came back
for, closing each with the same steps the routes take (``vantorel_host.addon.helpers.orders``).

``vantorel-host reconcile`` runs one pass; ``serve`` runs one every
``VANTOREL_RECONCILE_INTERVAL`` seconds. One pass at a time runs against a database.
"""

from vantorel_host.reconcile.passes import Action, PassReport, Reconciler
from vantorel_host.reconcile.periodic import PeriodicPass, start_periodic_pass

__all__ = ["Action", "PassReport", "PeriodicPass", "Reconciler", "start_periodic_pass"]
