"""The reconciler: passes over every open payment, submission and refund that nobody came back
for, closing each with the same steps the routes take (``vantorel_host.addon.helpers.orders``).

``vantorel-host reconcile`` runs one pass; ``serve`` runs one every
``VANTOREL_RECONCILE_INTERVAL`` seconds in each worker (``vantorel_host.background``), and one
pass at a time acts on a database.
"""

from vantorel_host.reconcile.passes import Action, PassReport, Reconciler

__all__ = ["Action", "PassReport", "Reconciler"]
